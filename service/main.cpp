// openvpnserv: the engine's service on Linux.
//
//   openvpnserv -start     start the service unless it runs; returns once it runs
//   openvpnserv -stop      stop the service and its openvpn, bounded
//   openvpnserv -install   register the service with systemd, where there is one
//   openvpnserv -remove    stop, and unregister
//   openvpnserv -startup auto|demand   start the service with the machine, or not
//   openvpnserv -service   the service itself (the package's unit runs this)
//   openvpnserv -dns       openvpn's route-up and down hook: hands the server's name
//                          servers to the service
//   openvpnserv -check FILE   whether the service would run FILE as config.ovpn, and
//                          what it would leave out; any user, starts nothing
//   openvpnserv -guard     set the leak guard where the operators chose it (the
//                          package's boot unit runs this before the network)
//   openvpnserv -unguard   lift a leak guard left holding (package removal)
//
// Installed by the package where systemd runs, the commands go to the
// package's units over D-Bus; otherwise the program is its own service
// manager.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "config_policy.h"
#include "guard_commands.h"
#include "paths.h"
#include "service_commands.h"
#include "supervisor.h"
#include "systemd_bus.h"
#include "tunnel_dns_apply.h"
#include "unit_file.h"

namespace {

// The command the program was asked for, if it is one of the service's own
// (not the package's: runPackageCommand).
std::optional<platform::Result<void>> ownCommand(const service::Paths& paths,
                                                 const std::string& command,
                                                 const std::string& argument, bool hasArgument) {
    if (command == "-start") return service::startService(paths);
    if (command == "-stop") {
        service::stopService(paths);
        return platform::Result<void>::success();
    }
    if (command == "-install") return service::installUnit(paths);
    if (command == "-remove") return service::removeUnit(paths);
    if (command == "-startup" && hasArgument) return service::setStartup(paths, argument);
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const service::Paths paths = service::Paths::ofThisProgram();
    const std::string command = argc > 1 ? argv[1] : "";
    const std::string argument = argc > 2 ? argv[2] : "";
    if (command == "-dns") return service::dns::runHook();
    if (command == "-check") return service::checkCommand(argument);
    if (command == "-unguard") return service::exitStatus(service::liftGuard(paths));
    if (command == "-guard") return service::exitStatus(service::setGuardAtBoot(paths));
    if (const auto done = systemd_bus::runPackageCommand(paths.installDir, command, argument))
        return service::exitStatus(*done);
    if (command == "-service") return service::runService(paths, argc > 2 ? atoi(argv[2]) : -1);
    if (const auto done = ownCommand(paths, command, argument, argc > 2))
        return service::exitStatus(*done);
    fprintf(stderr,
            "usage: openvpnserv -start | -stop | -install | -remove | -startup auto|demand | "
            "-check FILE\n");
    return 2;
}
