/*
 * Starts programs by fork and exec. start() builds argv and the environment in the parent and
 * forks; the child, in becomeProgram(), changes user, session, standard descriptors, signals and
 * capabilities, closes the rest and execs. A close-on-exec pipe carries errno back from any failed
 * step in the child: start() takes a whole errno as a failure and reaps the child, and anything
 * else as a program that runs. signalAs() forks a short-lived child that takes another user's
 * identity only to send one signal, and waitFor() and readUntilClosed() bound their waits with
 * poll.
 */
#include "spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "run_mode.h"

namespace service::spawn {

namespace {

// The pointers point into the strings' own buffers, so the strings must outlive the exec
// unchanged; a null pointer ends the array, as execve wants.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Gives the failure as "what：the system's text for errno", keeping the errno.
platform::Error systemError(int error, const std::string& what) {
    return platform::Error::ofErrno(
        error, QStringLiteral("%1：%2").arg(QString::fromStdString(what),
                                            QString::fromLocal8Bit(strerror(error))));
}

// Every descriptor from 3 up goes, but the two named (-1: none).
void closeAllBut(int a, int b) {
    // Closes the gaps below each kept descriptor in ascending order, then everything above the
    // last; e.g. a=-1, b=7: -1 is skipped, 3..6 close, then 8 up. A number below 3, or a repeated
    // one, is skipped.
    unsigned from = 3;
    for (const int kept : {std::min(a, b), std::max(a, b)}) {
        if (kept < static_cast<int>(from)) continue;
        // When kept equals from there is no gap to close.
        if (static_cast<unsigned>(kept) > from)
            syscall(SYS_close_range, from, static_cast<unsigned>(kept - 1), 0U);
        from = static_cast<unsigned>(kept) + 1;
    }
    syscall(SYS_close_range, from, ~0U, 0U);
}

// A service that is not root runs with capabilities systemd gave it as
// ambient ones, which every program it starts would inherit. Of them a
// program keeps CAP_NET_ADMIN alone (openvpn's, for the tunnel): reading
// other users' files stays the service's own.
void keepOnlyNetworkAdmin(bool switchedUser) {
    // CAP_NET_ADMIN stays when it is ambient already, or, after a change of user, when the
    // bounding set still holds it.
    const bool networkAdmin =
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_NET_ADMIN, 0, 0) == 1 ||
        (switchedUser && prctl(PR_CAPBSET_READ, CAP_NET_ADMIN, 0, 0, 0) == 1);
    // Raising it again after the clear succeeds only where it is both permitted and inheritable,
    // as becomeUser() leaves it for root.
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (networkAdmin) prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0);
}

// The program's own user, from the service's: no supplementary group, then
// the group, then the user. A service that is not root keeps its
// capabilities across the change (neither user is root); root keeps them
// only when asked to, and only CAP_NET_ADMIN is taken up again, as an
// inheritable one, so that keepOnlyNetworkAdmin() can make it ambient.
bool becomeUser(uid_t user, gid_t group) {
    const bool root = run_mode::asRoot();
    // Groups change before the user: once the user is no longer privileged, setgroups and
    // setresgid would be refused.
    if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0) return false;
    // Without KEEPCAPS the change from root to another user empties the permitted set, and the
    // capset below could not take CAP_NET_ADMIN back.
    if (root && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return false;
    if (setresuid(user, user, user) != 0) return false;
    if (!root) return true;
    // Version 3 takes two data words; the first covers capabilities 0 to 31, CAP_NET_ADMIN among
    // them, and every other capability leaves the effective and permitted sets.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    data[0].effective = data[0].permitted = data[0].inheritable = 1U << CAP_NET_ADMIN;
    return syscall(SYS_capset, &header, data) == 0;
}

// In the child, between fork and exec: only async-signal-safe calls.
void becomeProgram(const Program& program, pid_t service, char* const* argv, char* const* envp,
                   int report) {
    const bool switchUser = program.user != static_cast<uid_t>(-1);
    if (switchUser && !becomeUser(program.user, program.group)) {
        // errno is saved before write can change it; the parent reads exactly one int as the
        // reason.
        const int error = errno;
        (void)!write(report, &error, sizeof error);
        _exit(127);
    }
    // After the change of user, which would clear it.
    if (program.endsWithService) {
        // A service that died before this call left the child to another parent: getppid() then
        // differs, and the child ends with 126 instead of running unwatched.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != service) _exit(126);
    }
    if (program.ownSession) setsid();
    if (program.ownGroup) setpgid(0, 0);
    // Close-on-exec: only the copies dup2 makes onto 0, 1 and 2 outlive the exec.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(program.input >= 0 ? program.input : null, STDIN_FILENO);
    dup2(program.output >= 0 ? program.output : null, STDOUT_FILENO);
    dup2(program.errors >= 0   ? program.errors
         : program.output >= 0 ? program.output
                               : null,
         STDERR_FILENO);
    // Clearing FD_CLOEXEC keeps `keep` under its own number across exec; closeAllBut() spares it
    // as well.
    if (program.keep >= 0) fcntl(program.keep, F_SETFD, 0);
    sigset_t none;
    sigemptyset(&none);
    // The child inherits the service's blocked SIGTERM and SIGINT (read through the signalfd) and
    // its ignored SIGHUP and SIGPIPE; both are undone so the program sees signals as usual.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2}) signal(sig, SIG_DFL);
    if (!program.ownEnvironment) keepOnlyNetworkAdmin(switchUser);
    // The open folder is entered first; a relative `folder` is then taken from it.
    if ((program.folderFd >= 0 && fchdir(program.folderFd) != 0) ||
        (!program.folder.empty() && chdir(program.folder.c_str()) != 0)) {
        const int error = errno;
        (void)!write(report, &error, sizeof error);
        _exit(127);
    }
    // `report` is close-on-exec: it closes unread when exec succeeds.
    closeAllBut(program.keep, report);
    // Returns only on failure.
    execve(program.path.c_str(), argv, envp);
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

}  // namespace

// Only a fixed PATH and the C locale; nothing of the service's environment.
std::vector<std::string> cleanEnvironment() {
    return {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
}

platform::Result<pid_t> start(const Program& program) {
    // Copied, since pointersTo() needs buffers it may point into; argv and the environment are
    // built before fork so the child need not allocate.
    std::vector<std::string> args = program.args;
    std::vector<char*> argv = pointersTo(args);
    std::vector<std::string> environment = cleanEnvironment();
    std::vector<char*> clean = pointersTo(environment);
    char* const* envp = program.ownEnvironment ? environ : clean.data();
    int report[2];
    // The child's write end closes at a successful exec, so the parent reads end of file.
    if (pipe2(report, O_CLOEXEC) != 0) return systemError(errno, program.path);
    // Taken before fork so the child can compare it with getppid().
    const pid_t service = getpid();
    const pid_t child = fork();
    if (child == 0) becomeProgram(program, service, argv.data(), envp, report[1]);
    // Saved at once: close() below may change errno.
    const int forkError = errno;
    // The parent's write end must close, or read() would wait for ever after a successful exec.
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return systemError(forkError, program.path);
    }
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // A whole errno means the child _exited before or at exec; it is reaped here so no zombie
    // stays.
    if (n == static_cast<ssize_t>(sizeof error)) {
        waitpid(child, nullptr, 0);
        return systemError(error, program.path);
    }
    return child;
}

platform::Result<void> signalAs(uid_t user, gid_t group, pid_t target, int sig) {
    if (user == static_cast<uid_t>(-1)) {
        if (::kill(target, sig) != 0) return systemError(errno, "kill");
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls here.
        if (!becomeUser(user, group)) _exit(errno != 0 ? errno : EPERM);
        _exit(::kill(target, sig) == 0 ? 0 : errno);
    }
    if (child < 0) return systemError(errno, "fork");
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return systemError(errno, "waitpid");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // A child ended by a signal has no errno: the failure is given as EPERM.
    return systemError(WIFEXITED(status) ? WEXITSTATUS(status) : EPERM, "kill");
}

platform::Result<int> waitFor(pid_t child, int boundMs) {
    int status = 0;
    // A pidfd turns readable when the child ends, so poll() bounds the wait; without one, the
    // waitpid below waits without a bound.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready;
        // An interrupted poll starts again with the whole boundMs.
        while ((ready = poll(&p, 1, boundMs)) < 0 && errno == EINTR) {
        }
        close(pidfd);
        // Timed out: killed and reaped, and the bound reported in whole seconds (2500 ms shows as
        // 2).
        if (ready == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return platform::Result<int>::failure(
                platform::Failure::Busy, QStringLiteral("%1 秒内没有结束").arg(boundMs / 1000));
        }
    }
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return systemError(errno, "waitpid");
    return status;
}

QByteArray readUntilClosed(int fd, QDeadlineTimer deadline, qsizetype most) {
    QByteArray said;
    char buffer[512];
    while (!deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout or a poll error ends the reading.
        if (ready <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        // Past `most` the pipe is still drained but nothing is kept: with most 4096, 4000 held and
        // 512 read, 96 are appended.
        said.append(buffer, std::min<qsizetype>(n, std::max<qsizetype>(0, most - said.size())));
    }
    return said;
}

}  // namespace service::spawn
