#include "config_policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/posix_file.h"
#include "profile/client_options.h"
#include "profile/ovpn_config.h"

namespace service {

namespace {

constexpr qsizetype kConfigLimit = 1 << 20;
// A certificate chain, a key or a PKCS#12 bundle.
constexpr qsizetype kFileLimit = 1 << 20;

QString local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

// The account asked over the management interface instead of copied in;
// whether the profile has an account at all.
bool askForAccount(QList<ovpn::Option>& options) {
    bool asked = false;
    for (ovpn::Option& option : options)
        if (option.name == "auth-user-pass") {
            option.inlined = false;
            option.body.clear();
            option.args.clear();
            asked = true;
        }
    return asked;
}

}  // namespace

std::string operatorFolder(const Paths& paths) {
    const std::string state = "/var/lib/" + paths.deliverable();
    struct stat holder {};
    struct stat link {};
    const std::string config = paths.at(contract::kConfigFile);
    // Only a link root made in a folder nobody else may change leads there.
    if (stat(paths.installDir.c_str(), &holder) != 0 || holder.st_uid != 0 ||
        (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || lstat(config.c_str(), &link) != 0 ||
        !S_ISLNK(link.st_mode) || link.st_uid != 0)
        return paths.installDir;
    char target[PATH_MAX];
    const ssize_t n = readlink(config.c_str(), target, sizeof target - 1);
    if (n <= 0) return paths.installDir;
    target[n] = 0;
    return std::string(target) == state + '/' + std::string(contract::kConfigFile)
               ? state
               : paths.installDir;
}

platform::Result<EngineConfig> writeEngineConfig(const Paths& paths, AccountFrom from) {
    const std::string folder = operatorFolder(paths);
    const std::string name(contract::kConfigFile);
    const platform::Result<QByteArray> bytes =
        platform::readFileBeneath(folder, name, kConfigLimit);
    if (!bytes) {
        if (bytes.why() == platform::Failure::NotFound)
            return platform::Result<EngineConfig>::failure(
                platform::Failure::NotFound,
                QStringLiteral("找不到配置文件 %1，VPN未启动。请先在“参数设置”中保存参数。")
                    .arg(local(paths.at(name))));
        return platform::Result<EngineConfig>::failure(
            bytes.why(), QStringLiteral("无法读取配置文件 %1（%2），VPN未启动。")
                             .arg(local(folder + '/' + name), bytes.detail()));
    }
    const auto read = ovpn::read(*bytes);
    if (!read)
        return platform::Result<EngineConfig>::failure(
            platform::Failure::Refused,
            QStringLiteral("配置文件%1，VPN服务拒绝启动。").arg(read.detail()));
    // Names as the operator wrote them: below the operator's folder, or
    // a full path into it or into the install directory (whose names lead
    // there).
    const ovpn::FileReader readFile = [&](const QByteArray& path) -> platform::Result<QByteArray> {
        std::string relative = path.toStdString();
        for (const std::string& base : {folder + '/', paths.installDir + '/'})
            if (relative.rfind(base, 0) == 0) {
                relative = relative.substr(base.size());
                break;
            }
        if (relative.empty() || relative[0] == '/')
            return platform::Result<QByteArray>::failure(
                platform::Failure::Refused,
                QStringLiteral("不在 %1 里，以 root 身份运行的VPN服务不读取它").arg(local(folder)));
        auto file = platform::readFileBeneath(folder, relative, kFileLimit);
        if (!file)
            return platform::Result<QByteArray>::failure(
                file.why(), QStringLiteral("无法读取：%1").arg(file.detail()));
        return file;
    };
    auto prepared = ovpn::prepareClientConfig(*read, readFile);
    if (!prepared)
        return platform::Result<EngineConfig>::failure(
            platform::Failure::Refused,
            QStringLiteral("配置文件%1，VPN服务拒绝启动。").arg(prepared.detail()));
    QList<ovpn::Option>& options = prepared->config.options;
    const bool staticChallenge =
        std::any_of(options.begin(), options.end(),
                    [](const ovpn::Option& option) { return option.name == "static-challenge"; });
    if ((from == AccountFrom::Management || staticChallenge) && askForAccount(options))
        prepared->asksForPassword = true;
    const auto text = ovpn::write(prepared->config);
    if (!text)
        return platform::Result<EngineConfig>::failure(
            platform::Failure::Refused,
            QStringLiteral("配置文件无法改写：%1，VPN服务拒绝启动。").arg(text.detail()));
    EngineConfig config{paths.engineFolder() + "/config.ovpn", prepared->asksForPassword};
    if (const auto written = platform::writeFileAtomically(config.file, *text, 0600); !written)
        return platform::Result<EngineConfig>::failure(
            written.why(), QStringLiteral("无法写入 %1：%2，VPN未启动。")
                               .arg(local(config.file), written.detail()));
    return config;
}

}  // namespace service
