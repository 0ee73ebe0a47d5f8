// The one way the service starts a program: fork and exec with nothing of
// the service's own but what is named here. The program gets a clean
// environment (no value of an operator's, no dynamic loader's variable),
// no signal blocked or ignored, and no descriptor but its standard ones
// (and `keep`). posix_spawn would do, but for a parent-death signal, which
// only the child can ask for itself.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <string>
#include <vector>

#include "platform/result.h"

namespace service::spawn {

struct Program {
    std::string path{};               // absolute
    std::vector<std::string> args{};  // argv, its name first
    std::string folder{};             // where it starts; empty: the service's folder
    // Where it starts, as an open folder: entered without passing through
    // the folders above it, which its user may not be let into.
    int folderFd = -1;
    int input = -1;                // its standard input; -1: /dev/null
    int output = -1;               // its standard output and error; -1: /dev/null
    int errors = -1;               // its standard error apart; -1: as the output
    int keep = -1;                 // one more descriptor it keeps, under its number
    bool ownGroup = false;         // a process group of its own, led by it
    bool ownSession = false;       // a session of its own (and a group)
    bool endsWithService = false;  // SIGTERM when the service ends, however it ends
    // The service's own environment and capabilities instead of the clean
    // ones: for the service itself, started by whoever may start it.
    bool ownEnvironment = false;
    // The user and group it runs as, with no other group and CAP_NET_ADMIN
    // alone where the service has it; -1: the service's own.
    uid_t user = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
};

// What a program started by the service gets as its environment.
std::vector<std::string> cleanEnvironment();

// Starts it; returns once it runs the program (or failed to: the reason).
platform::Result<pid_t> start(const Program& program);

// Sends the signal to `target` (a process, or a group as -pgid) as the user
// and group given (-1: as the service), from a child of the service's that
// becomes them for that alone: the service needs no right over another
// user's processes to signal the openvpn it started as that user.
platform::Result<void> signalAs(uid_t user, gid_t group, pid_t target, int sig);

// Waits, at most boundMs, for a child of the service to end, and reaps it:
// its wait status; Failure::Busy (and the child is killed) when it did not end.
platform::Result<int> waitFor(pid_t child, int boundMs);

// What a program writes on `fd` until it closes it or the deadline passes;
// the first `most` bytes of it are kept.
QByteArray readUntilClosed(int fd, QDeadlineTimer deadline, qsizetype most = 4096);

}  // namespace service::spawn
