#include "service_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>

#include "guard_commands.h"
#include "process_scan.h"
#include "profile/service_contract.h"
#include "run_folder.h"
#include "run_mode.h"
#include "spawn.h"
#include "start_answer.h"
#include "supervisor.h"

namespace service {

namespace {

constexpr const char* kName = "openvpnserv";
constexpr int kStartBoundMs = 10000;
constexpr int kStopBoundMs = 8000;
// How long a process killed with SIGKILL may take to disappear.
constexpr int kKillBoundMs = 3000;

// Waits, at most boundMs, until every one of the processes has ended: a
// pidfd of each turns readable when it does. True when they all have.
bool waitGone(const std::vector<pid_t>& pids, int boundMs) {
    std::vector<pollfd> waits;
    for (const pid_t pid : pids) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) waits.push_back({fd, POLLIN, 0});
    }
    const QDeadlineTimer deadline(boundMs);
    for (pollfd& wait : waits) {
        while (!(wait.revents & POLLIN) && !deadline.hasExpired())
            if (poll(&wait, 1, static_cast<int>(deadline.remainingTime())) < 0 && errno != EINTR)
                break;
        close(wait.fd);
    }
    // A zombie of somebody else's counts as gone; reap what is ours.
    bool gone = true;
    for (const pid_t pid : pids) {
        waitpid(pid, nullptr, WNOHANG);
        if (proc::alive(pid)) gone = false;
    }
    return gone;
}

// Ends the processes, politely first, within a bound, and returns once they
// are gone (or after kKillBoundMs more when even SIGKILL does not end them).
// An engine is the leader of its own process group: the group goes with it.
void endProcesses(const std::vector<pid_t>& pids, int boundMs, bool groups = false) {
    auto signalAll = [&](int sig) {
        for (const pid_t pid : pids) {
            if (groups && getpgid(pid) == pid) kill(-pid, sig);
            kill(pid, sig);
        }
    };
    signalAll(SIGTERM);
    if (waitGone(pids, boundMs)) return;
    signalAll(SIGKILL);
    waitGone(pids, kKillBoundMs);
}

// The engine on file, when it still runs: an openvpn whose service died
// without stopping it. The pid alone proves nothing: the process must have
// started when the file was written, and be an openvpn.
std::optional<pid_t> engineOnFile(const Paths& paths) {
    const proc::Record record = readPidFile(paths.enginePidFile());
    if (!proc::stillRuns(record)) return std::nullopt;
    const std::string exe = proc::exe(record.pid);
    const std::string name = exe.substr(exe.rfind('/') + 1);
    const bool openvpn = exe.empty() ? proc::comm(record.pid) == "openvpn"
                                     : name.rfind("openvpn", 0) == 0 || exe == findOpenvpn();
    return openvpn ? std::optional(record.pid) : std::nullopt;
}

// The running service's pid, if one runs; a pid file left by a crashed
// service is removed.
std::optional<pid_t> runningService(const Paths& paths) {
    const std::string file = paths.servicePidFile();
    const pid_t pid = readPidFile(file).pid;
    if (proc::isOurService(pid, paths.self)) return pid;
    unlink(file.c_str());
    for (const pid_t other : proc::all())
        if (proc::isOurService(other, paths.self)) return other;
    return std::nullopt;
}

std::set<pid_t> servicesRunning(const Paths& paths, const std::vector<pid_t>& pids) {
    std::set<pid_t> services;
    const pid_t onFile = readPidFile(paths.servicePidFile()).pid;
    if (proc::isOurService(onFile, paths.self)) services.insert(onFile);
    for (const pid_t pid : pids)
        if (proc::isOurService(pid, paths.self)) services.insert(pid);
    return services;
}

// Every service of this program file and every engine they run, found by
// the pid files and through /proc, so that an engine can be stopped even
// when the pid files are gone. Returns once they are gone.
void endServicesAndEngines(const Paths& paths) {
    const std::vector<pid_t> pids = proc::all();
    const std::set<pid_t> services = servicesRunning(paths, pids);
    std::set<pid_t> engines;
    for (const pid_t pid : pids) {
        proc::Stat st;
        if (services.count(pid) == 0 && proc::stat(pid, &st) && services.count(st.parent))
            engines.insert(pid);
    }
    if (const auto stray = engineOnFile(paths)) engines.insert(*stray);
    // A service stops its engine itself; one that had to be killed left its
    // engine's pid on file.
    endProcesses({services.begin(), services.end()}, kStopBoundMs);
    if (const auto stray = engineOnFile(paths)) engines.insert(*stray);
    std::vector<pid_t> left;
    for (const pid_t pid : engines)
        if (proc::alive(pid)) left.push_back(pid);
    if (!left.empty()) endProcesses(left, 3000, true);
    unlink(paths.enginePidFile().c_str());
    unlink(paths.servicePidFile().c_str());
}

// A start that failed before the service could answer, or that it did not
// get through, as the starter says it.
platform::Error notStarted(const platform::Error& failed) {
    QString shown = failed.detail;
    shown.replace(u'\n', u' ').replace(u'\r', u' ');
    return {failed.why, shown + QStringLiteral("; the service does not start")};
}

// How the start went, from the service's answer (start_answer.h).
platform::Result<void> startReported(const std::string& answer, pid_t service) {
    platform::Result<void> started = startOutcome(answer);
    if (started) return started;
    if (started.why() == platform::Failure::Refused) {
        // The service said why in the operator's words, as its log does.
        waitpid(service, nullptr, 0);
        return started;
    }
    // Too slow to answer, or said why it cannot run: nothing of it is left.
    endProcesses({service}, 2000);
    waitpid(service, nullptr, WNOHANG);
    if (answer.empty())
        return notStarted(
            {platform::Failure::Other, QStringLiteral("the service ended before it ran")});
    return notStarted(started.error());
}

}  // namespace

void endStrayEngine(const Paths& paths) {
    if (const auto child = engineOnFile(paths)) endProcesses({*child}, 3000, true);
    unlink(paths.enginePidFile().c_str());
}

int exitStatus(const platform::Result<void>& done) {
    if (done) return 0;
    if (!done.detail().isEmpty())
        fprintf(stderr, "openvpnserv: %s\n", done.detail().toLocal8Bit().constData());
    return done.error().error == EINVAL ? 2 : 1;
}

platform::Error usageError(const QString& words) {
    return {platform::Failure::Refused, words, EINVAL};
}

platform::Result<void> startService(const Paths& paths) {
    const platform::Result<int> locked = lockRun(paths);
    if (!locked) return notStarted(locked.error());
    // The lock holds until -start ends; the service does not inherit it.
    if (runningService(paths)) return {};
    endStrayEngine(paths);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return platform::Error{platform::failureOfErrno(errno), {}};
    // The starter knows its service and ends it when the start fails, so
    // that no service runs that -start did not report.
    const platform::Result<pid_t> service =
        spawn::start({.path = paths.self,
                      .args = {kName, "-service", std::to_string(ready[1])},
                      .folder = paths.installDir,
                      .keep = ready[1],
                      .ownSession = true,
                      .ownEnvironment = true});
    close(ready[1]);
    if (!service) {
        close(ready[0]);
        return platform::Error{service.why(),
                               QStringLiteral("cannot start the service: ") + service.detail()};
    }
    // The service answers once it runs and its log is open, or says why it
    // cannot run; an end without an answer (empty: it ended, or did not
    // answer in time) is a failed start as well.
    const std::string answer =
        spawn::readUntilClosed(ready[0], QDeadlineTimer(kStartBoundMs)).toStdString();
    close(ready[0]);
    return startReported(answer, *service);
}

void stopService(const Paths& paths) {
    const platform::Result<int> lock = lockRun(paths);
    endServicesAndEngines(paths);
    // A service that stopped lifted its guard; one that was killed left it
    // holding, and the operator's stop lifts it now.
    if (run_mode::asRoot()) (void)liftGuard(paths);
    if (lock) close(*lock);
}

}  // namespace service
