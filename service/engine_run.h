// One run of openvpn: started with the configuration the service wrote, its
// output written into the log and read for what the service must act on,
// until it ends, when it says how. It lives on the service's one event
// loop: openvpn's output, its end (a pidfd), the kernel's network news,
// logind's resume, a stop request and the timers all arrive there; nothing
// of it waits.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config_policy.h"
#include "leak_guard.h"
#include "paths.h"

namespace service {

class ManagementHub;
class ServiceLog;
class SleepWatch;
class StopRequests;

// How one run of openvpn ended. The first that applies, in this order.
enum class RunEnd {
    NotStarted,   // openvpn could not be run at all
    Stopped,      // the service ended it: a stop, or no password in time
    Restart,      // the service ended it to run a new one at once
    Reopen,       // it ended by itself to be run again at once (the settings
                  // the server pushed changed, which it could no longer apply)
    Challenge,    // its login failed with the server's question
    LoginFailed,  // its login (or the cipher) was refused
    Killed,       // a signal ended it
    Failed,       // it exited with a code other than 0
    Exited,       // it exited with 0
};

// Whether the service ended the run itself.
inline bool endedByService(RunEnd how) { return how == RunEnd::Stopped || how == RunEnd::Restart; }
// Whether a new run is due at once.
inline bool dueAgainAtOnce(RunEnd how) { return how == RunEnd::Restart || how == RunEnd::Reopen; }

struct EngineEnd {
    RunEnd how = RunEnd::NotStarted;
    bool connected = false;  // it reached the server at least once
    // The server's last question ("CRV1:..."), where a login failed with one.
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
    // openvpn's management connection and the consoles' socket: the
    // service's, for its whole life; a run only names its openvpn.
    ManagementHub& hub;
    // The leak guard: lets the tunnel's device through once openvpn has
    // opened it.
    guard::Guard& guard;
};

// Starts openvpn (the program at `openvpn`) once. `ended` is called once,
// from the event loop, with how the run ended (also when openvpn could not
// be started: RunEnd::NotStarted then); the run may be deleted from there.
// The object returned is the run: deleting it before its end ends openvpn
// by force.
using EngineEnded = std::function<void(const EngineEnd&)>;
std::unique_ptr<QObject> startEngine(const EngineContext& context, const std::string& openvpn,
                                     const EngineConfig& config, EngineEnded ended);

// Whose rights openvpn runs with.
struct EngineIdentity {
    // The package's own user for openvpn, "<deliverable>-tunnel", when the
    // package made it: openvpn runs as it from its first instruction, with
    // CAP_NET_ADMIN alone, and owns nothing the service or the consoles use.
    std::string tunnelUser;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    // Otherwise, where the service runs as root and the package made its
    // own user "<deliverable>-openvpn": the user openvpn gives root up for
    // once it has connected (--user).
    std::string dropTo;
    // openvpn never holds root, or gives it up.
    bool withoutRoot = false;
};

// Decided once, from the users the system has and the service's rights.
EngineIdentity engineIdentity(const Paths& paths);

// The mark openvpn puts on its link, for the leak guard, where it has no
// user of its own and may set one (root); 0: none.
uint32_t linkMark(const EngineIdentity& identity);
// How the leak guard tells openvpn's own packets.
guard::EngineMatch engineMatch(const EngineIdentity& identity);

// openvpn's command line for the configuration; `hookToken` marks the
// hook's lines (hook_line.h).
std::vector<std::string> openvpnArguments(const Paths& paths, const EngineConfig& config,
                                          const EngineIdentity& identity,
                                          const std::string& hookToken, uint32_t linkMark = 0);

}  // namespace service
