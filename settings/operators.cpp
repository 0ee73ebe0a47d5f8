/*
 * Builds the start-up notice for a user who is definitely not in the operators' group of a package
 * install under /opt, and nothing in every other case.
 */
#include "settings/operators.h"

#include <QDir>

namespace settings {

std::optional<QString> operatorNotice(const QString& deliverable, const QString& installDir,
                                      platform::Membership membership, const QString& user) {
    // Only NotMember yields a notice; any other membership value yields nothing.
    if (membership != platform::Membership::NotMember) return std::nullopt;
    // cleanPath drops a trailing slash, so both "/opt/x/" and "/opt/x" match a deliverable "x".
    if (QDir::cleanPath(installDir) != QStringLiteral("/opt/") + deliverable) return std::nullopt;
    return QStringLiteral(
               "您的帐号“%1”不是VPN操作员组“%2”的成员，不能保存参数或启动、停止VPN。\n"
               "请让管理员运行：sudo adduser %1 %2\n"
               "然后注销并重新登录。")
        .arg(user, deliverable);
}

}  // namespace settings
