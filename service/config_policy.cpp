/*
 * Prepares the configuration the service hands to openvpn, and backs the -check command; both go
 * through ovpn::checkProfile. writeEngineConfig chooses the operator's folder, checks the profile
 * found there, optionally rewrites auth-user-pass lines to ask over the management interface, and
 * writes the result with mode 0640 below the engine folder. It returns the report lines and the
 * host names openvpn will look up. checkCommand runs the same check on any file named on the
 * command line and prints the outcome.
 */
#include "config_policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QHostAddress>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/posix_file.h"
#include "profile/accounts.h"
#include "profile/profile_check.h"
#include "profile/service_contract.h"

namespace service {

namespace {

using contract::words;
using namespace contract::problem;

QString local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

// The account asked over the management interface instead of copied in;
// whether the profile has an account at all.
bool askForAccount(QList<ovpn::Option>& options) {
    // Every auth-user-pass line is changed, not only the first.
    bool asked = false;
    for (ovpn::Option& option : options)
        if (option.name == "auth-user-pass") {
            ovpn::askForAccount(option);
            asked = true;
        }
    return asked;
}

}  // namespace

namespace {

// The hosts of the remote and proxy lines, in <connection> blocks too,
// that are no address: what openvpn looks up.
std::vector<std::string> serverNames(const QList<ovpn::Option>& options) {
    std::vector<std::string> names;
    for (const ovpn::Option& option : options) {
        if (option.isConnection()) {
            // Recursion gathers the hosts inside each block; the sort below merges a host named in
            // several blocks into one entry.
            for (std::string& name : serverNames(option.block)) names.push_back(std::move(name));
            continue;
        }
        const bool host =
            option.name == "remote" || option.name == "http-proxy" || option.name == "socks-proxy";
        // A null QHostAddress means the first argument is a host name rather than an address.
        if (host && !option.args.isEmpty() &&
            QHostAddress(QString::fromLatin1(option.args[0])).isNull())
            names.push_back(option.args[0].toStdString());
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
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
    // readlink does not terminate the text, hence the room kept for the 0. The link's literal
    // target is compared, so a relative target never matches.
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
    // Names as the operator wrote them: below the operator's folder, or a
    // full path into it or into the install directory (whose names lead
    // there). The log names files by the install directory's names, which
    // the operator knows.
    const auto checked = ovpn::checkProfile(
        {folder, name, {folder + '/', paths.installDir + '/'}, paths.installDir});
    if (!checked) {
        // Only a missing file is reworded, with the kNoConfig and kNotStarted words the console
        // marks; every other failure passes through unchanged.
        if (checked.why() == platform::Failure::NotFound)
            return platform::Result<EngineConfig>::failure(
                platform::Failure::NotFound,
                QStringLiteral("%1 %2，%3。请先在“参数设置”中保存参数。")
                    .arg(words(kNoConfig), local(paths.at(name)), words(kNotStarted)));
        return checked.error();
    }
    ovpn::Prepared prepared = checked->prepared;
    QByteArray text = checked->text;
    QList<ovpn::Option>& options = prepared.config.options;
    const bool staticChallenge =
        std::any_of(options.begin(), options.end(),
                    [](const ovpn::Option& option) { return option.name == "static-challenge"; });
    // static-challenge forces asking even for AccountFrom::File. The checked text is rewritten
    // only when an auth-user-pass line actually exists.
    if ((from == AccountFrom::Management || staticChallenge) && askForAccount(options)) {
        prepared.asksForPassword = true;
        const auto written = ovpn::write(prepared.config);
        if (!written)
            return platform::Result<EngineConfig>::failure(
                platform::Failure::Refused, QStringLiteral("配置文件无法改写：%1，%2。")
                                                .arg(written.detail(), words(kServiceRefuses)));
        text = *written;
    }
    // Report lines come from the profile as it was checked, before the account rewrite.
    EngineConfig config{paths.engineFolder() + "/config.ovpn", prepared.asksForPassword,
                        ovpn::reportLines(checked->prepared), serverNames(options)};
    // Mode 0640 lets openvpn's user read the file through the engine folder's group.
    if (const auto written = platform::replaceFileWithMode(config.file, text, 0640); !written)
        return platform::Result<EngineConfig>::failure(
            written.why(), QStringLiteral("无法写入 %1：%2，%3。")
                               .arg(local(config.file), written.detail(), words(kNotStarted)));
    return config;
}

int checkCommand(const std::string& file) {
    std::string path = file;
    // Exit codes: 2 for usage or a failed getcwd, 1 for a refused or missing profile, 0 when it
    // can run. Only the usage line goes to stderr.
    if (path.empty() || path.back() == '/') {
        fprintf(stderr, "usage: openvpnserv -check FILE\n");
        return 2;
    }
    if (path[0] != '/') {
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here)) return 2;
        path = std::string(here) + '/' + path;
    }
    const std::size_t slash = path.rfind('/');
    // "/x.ovpn" gives folder "/" and prefix "/"; "/etc/a/x.ovpn" gives "/etc/a" and "/etc/a/". An
    // empty shownFolder makes the log name the folder itself.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const auto checked = ovpn::checkProfile(
        {folder, path.substr(slash + 1), {folder == "/" ? folder : folder + '/'}, {}});
    if (!checked) {
        const QString line = checked.why() == platform::Failure::NotFound
                                 ? QStringLiteral("%1 %2。").arg(words(kNoConfig), local(path))
                                 : checked.detail();
        printf("%s\n", line.toUtf8().constData());
        return 1;
    }
    for (const QString& line : ovpn::reportLines(checked->prepared))
        printf("%s\n", line.toUtf8().constData());
    printf("%s\n",
           QStringLiteral("VPN服务可以运行配置文件 %1。").arg(local(path)).toUtf8().constData());
    return 0;
}

}  // namespace service
