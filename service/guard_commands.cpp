/*
 * Sets up this install's leak guard outside the running service. The table name and the record
 * path come from the paths, the operators' choice from its file, and each command opens the
 * kernel's tables for itself. Setting at boot matches openvpn by its own tunnel user when that
 * user exists and is not root, and by the link mark otherwise; lifting needs no match.
 */
#include "guard_commands.h"

#include <pwd.h>

#include <QString>
#include <cstdio>

#include "config_policy.h"
#include "platform/posix_file.h"
#include "profile/service_contract.h"

namespace service {

namespace {

// openvpn's own user, where the package made it, as the engine will run it;
// otherwise the mark the engine gives openvpn's link.
guard::EngineMatch engineAtBoot(const Paths& paths) {
    guard::EngineMatch match;
    // uid 0 is refused because a rule on it would accept every packet root's programs send; the
    // mark is used instead.
    if (const passwd* user = getpwnam((paths.deliverable() + "-tunnel").c_str());
        user && user->pw_uid != 0)
        match.uid = user->pw_uid;
    else
        match.mark = guard::kEngineMark;
    return match;
}

}  // namespace

guard_choice::Choice readGuardChoice(const Paths& paths) {
    return guard_choice::parse(platform::readFileBeneath(operatorFolder(paths),
                                                         std::string(contract::kGuardChoiceFile),
                                                         4096)
                                   .value_or(QByteArray()));
}

guard::Guard guardOf(const Paths& paths, platform::packet_filter::Tables& tables, guard::Log log) {
    return {tables, guard::tableName(paths.deliverable()), paths.at(contract::kGuardRecord),
            std::move(log)};
}

platform::Result<void> setGuardAtBoot(const Paths& paths) {
    const guard_choice::Choice choice = readGuardChoice(paths);
    // With the guard off nothing is touched, not even a table left from before.
    if (!choice.on) return {};
    const std::unique_ptr<platform::packet_filter::Tables> tables =
        platform::packet_filter::kernelTables();
    guard::Guard guard = guardOf(paths, *tables, [](const QString& line) {
        fprintf(stderr, "openvpnserv: %s\n", line.toLocal8Bit().constData());
    });
    // No server names are passed, so until the service calls follow with the profile's names, no
    // name-query rule is written.
    if (const auto set = guard.follow(choice, engineAtBoot(paths)); !set)
        return platform::Error{set.why(),
                               QStringLiteral("cannot set the leak guard: ") + set.detail()};
    return {};
}

platform::Result<void> liftGuard(const Paths& paths) {
    const std::unique_ptr<platform::packet_filter::Tables> tables =
        platform::packet_filter::kernelTables();
    guard::Guard guard = guardOf(paths, *tables, [](const QString&) {});
    if (const auto lifted = guard.lift(); !lifted)
        return platform::Error{lifted.why(),
                               QStringLiteral("cannot lift the leak guard: ") + lifted.detail()};
    return {};
}

}  // namespace service
