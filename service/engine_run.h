// One run of openvpn: started with the configuration the service wrote, its
// output written into the log and read for what the service must act on,
// until it ends. Everything waits on the Qt event loop: openvpn's output,
// its end (a pidfd), the kernel's network news, logind's resume, a stop
// request and the timers.
#pragma once

#include <QByteArray>
#include <string>

#include "config_policy.h"
#include "paths.h"

namespace service {

class ServiceLog;
class SleepWatch;
class StopRequests;

// How one run of openvpn ended.
struct EngineEnd {
    bool started = false;    // openvpn was run at all
    bool asked = false;      // the service ended it: a stop, or no password in time
    bool again = false;      // the service ended it to run a new one at once
    bool connected = false;  // it reached the server at least once
    bool authFailed = false;
    // The server's question ("CRV1:..."), where the login failed with one.
    QByteArray challenge;
    int signal = 0;  // the signal that ended it, if one did
    int code = 0;    // else its exit code
    long long ranMs = 0;
};

struct EngineContext {
    const Paths& paths;
    ServiceLog& log;
    SleepWatch& sleepWatch;
    StopRequests& stops;
};

// Runs openvpn (the program at `openvpn`) once, until it ends.
EngineEnd runEngine(const EngineContext& context, const std::string& openvpn,
                    const EngineConfig& config);

// The system user openvpn gives root up for once it has connected: the
// package's "<deliverable>-openvpn" (a user and a group of that name), where
// the service runs as root and the package made it; empty otherwise (openvpn
// keeps the service's rights).
std::string engineUser(const Paths& paths);

// openvpn's command line for the configuration; `engineUser` as
// engineUser() gives it.
std::vector<std::string> openvpnArguments(const Paths& paths, const EngineConfig& config,
                                          const std::string& engineUser);

}  // namespace service
