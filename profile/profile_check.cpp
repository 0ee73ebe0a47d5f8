#include "profile/profile_check.h"

#include <sys/stat.h>

#include "platform/posix_file.h"
#include "profile/ovpn_config.h"
#include "profile/service_contract.h"

namespace ovpn {

namespace {

QString local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

platform::Error refusal(platform::Failure why, const QString& sentence) {
    return platform::Error(why, sentence);
}

// The sentence for a profile the service does not run: the reason, then
// what the operator can do about it.
QString refusedSentence(const QString& reason, const QString& hint) {
    QString sentence = QStringLiteral("配置文件%1，%2。")
                           .arg(reason, contract::words(contract::problem::kServiceRefuses));
    if (!hint.isEmpty()) sentence += hint;
    return sentence;
}

// The profile's own bytes, and whose they are: a file only its author may
// change.
platform::Result<platform::OwnedBytes> readProfile(const ProfileSource& source) {
    auto file = platform::readFileBeneathAs(source.folder, source.name, kMaxProfileBytes, nullptr);
    const QString path = local(source.folder + '/' + source.name);
    if (!file) {
        if (file.why() == platform::Failure::NotFound)
            return refusal(platform::Failure::NotFound, path);
        return refusal(file.why(),
                       QStringLiteral("%1 %2（%3），%4。")
                           .arg(contract::words(contract::problem::kConfigUnreadable), path,
                                file.detail(), contract::words(contract::problem::kNotStarted)));
    }
    if ((file->mode & (S_IWGRP | S_IWOTH)) != 0)
        return refusal(platform::Failure::Refused,
                       QStringLiteral("配置文件 %1 除了它的所有者，别人也能修改，%2。"
                                      "请在控制台的“参数设置”中重新保存，或执行 chmod go-w %1。")
                           .arg(path, contract::words(contract::problem::kServiceRefuses)));
    return file;
}

// Reads a file the profile names, as its author could.
struct AuthorReader {
    const ProfileSource& source;
    platform::Account author;

    platform::Result<QByteArray> operator()(const QByteArray& path) const {
        std::string relative = path.toStdString();
        for (const std::string& base : source.fullPaths)
            if (relative.rfind(base, 0) == 0) {
                relative = relative.substr(base.size());
                break;
            }
        if (relative.empty() || relative[0] == '/') return outside();
        auto file = platform::readFileBeneathAs(source.folder, relative, kMaxFileBytes, &author);
        if (!file) return unreadable(file.error());
        return std::move(file->bytes);
    }

    platform::Error outside() const {
        platform::Error error(
            platform::Failure::Refused,
            QStringLiteral("不在 %1 里，VPN服务不读取它").arg(local(source.folder)));
        error.hint = QStringLiteral(
                         "请把该文件复制到 %1 里，在配置文件中写它的相对路径；或用控制台的"
                         "“导入配置文件...”导入原配置文件，它会把引用的文件一并导入。")
                         .arg(local(source.folder));
        return error;
    }

    static platform::Error unreadable(const platform::Error& why) {
        const bool forbidden = why.why == platform::Failure::NoPermission;
        platform::Error error(
            why.why,
            QStringLiteral("无法读取：%1")
                .arg(forbidden ? QStringLiteral("配置文件的所有者无权读取它") : why.detail));
        if (forbidden)
            error.hint = QStringLiteral(
                "配置文件的所有者就是它的作者；请由能读取该文件的操作员在“参数设置”中保存配置，"
                "或把文件的读权限给配置文件的所有者。");
        return error;
    }
};

}  // namespace

platform::Result<CheckedProfile> checkProfile(const ProfileSource& source) {
    const auto file = readProfile(source);
    if (!file) return file.error();
    const auto read = ovpn::read(file->bytes);
    if (!read)
        return refusal(platform::Failure::Refused,
                       refusedSentence(read.detail(), read.error().hint));
    AuthorReader reader{
        source, platform::accountOf(file->owner).value_or(platform::Account{file->owner, {}})};
    const auto prepared = prepareClientConfig(*read, std::cref(reader));
    if (!prepared)
        return refusal(platform::Failure::Refused,
                       refusedSentence(prepared.detail(), prepared.error().hint));
    const auto text = ovpn::write(prepared->config);
    if (!text)
        return refusal(
            platform::Failure::Refused,
            QStringLiteral("配置文件无法改写：%1，%2。")
                .arg(text.detail(), contract::words(contract::problem::kServiceRefuses)));
    return CheckedProfile{*prepared, *text, file->owner};
}

}  // namespace ovpn
