/*
 * Starts, waits for and counts processes on Linux. start sends commands that report their end to
 * startChild, which spawns a child with its output in a memory file and records it in children_;
 * anything else starts detached through QProcess, possibly inside a terminal. waitForExit polls
 * waitpid for such children and the proc stat file for other processes, spinning the event loop
 * meanwhile. endOf then turns a child's status and the last line of its output into a ProcessEnd
 * and forgets the child. Counting reads the comm files under the proc root.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// A terminal emulator for commands started in a normal window, when the
// desktop has one and a display is there to show it.
std::optional<Command> inTerminal(const Command& command) {
    // Without an X or Wayland display no terminal window could be shown, so the command runs as it
    // is.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::nullopt;
    for (const auto* name : {"x-terminal-emulator", "xterm"}) {
        const QString terminal = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (terminal.isEmpty()) continue;
        Command wrapped = command;
        wrapped.program = terminal;
        // The terminal gets -e followed by the program and its arguments, as in xterm -e tool
        // --flag.
        wrapped.arguments = QStringList{QStringLiteral("-e"), command.program} + command.arguments;
        return wrapped;
    }
    return std::nullopt;
}

void spinEvents(std::chrono::milliseconds length, const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // Every 20 ms the timer checks the condition and the elapsed time; user input stays queued
        // meanwhile.
        if ((done && done()) || clock.elapsed() >= length.count()) loop.quit();
    });
    tick.start();
    // A condition already met, or a length of zero or less, returns before the loop runs at all.
    if ((done && done()) || length.count() <= 0) return;
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// The last line with text among the last bytes a process wrote: what a
// program says last is why it ended. Control characters are dropped and the
// line is bounded, since the bytes are the program's own.
QString lastLineOf(int fd) {
    constexpr off_t kTail = 4096;
    constexpr qsizetype kLongest = 300;
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0) return {};
    // Only the last 4096 bytes are read: a 10000-byte output is read from offset 5904.
    const off_t from = std::max<off_t>(0, size - kTail);
    QByteArray bytes(static_cast<qsizetype>(size - from), '\0');
    const ssize_t got = pread(fd, bytes.data(), static_cast<size_t>(bytes.size()), from);
    if (got <= 0) return {};
    bytes.truncate(got);
    const QList<QByteArray> lines = bytes.split('\n');
    // Lines are tried from the last one back, so trailing empty lines, such as the one after a
    // final newline, are passed over.
    for (qsizetype i = lines.size(); i-- > 0;) {
        QString text = QString::fromUtf8(lines.at(i));
        text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
        text = text.trimmed();
        if (!text.isEmpty()) return text.left(kLongest);
    }
    return {};
}

}  // namespace

LinuxProcessControl::LinuxProcessControl(QString procRoot) : procRoot_(std::move(procRoot)) {}

LinuxProcessControl::~LinuxProcessControl() {
    // Children never passed to endOf still hold their output file here.
    for (auto& [pid, child] : children_) ::close(child.output);
}

// Run as the console's own child (posix_spawn: nothing runs between fork and
// exec), in a session of its own as a detached process is, with its output
// in an anonymous file.
Result<qint64> LinuxProcessControl::startChild(const Command& command) {
    // MFD_CLOEXEC keeps the file out of programs started later; the child still gets it, since
    // dup2 onto stdout and stderr leaves that flag off the copies.
    const int output = memfd_create("process-output", MFD_CLOEXEC);
    if (output < 0)
        return Result<qint64>::failure(Failure::Other, QString::fromLocal8Bit(strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    const QByteArray directory = QFile::encodeName(command.workingDirectory);
    // An empty working directory leaves the child in the console's current folder.
    if (!directory.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child gets a session of its own, so it is outside the console's process group and has no
    // controlling terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    QByteArrayList words{QFile::encodeName(command.program)};
    for (const QString& argument : command.arguments) words << argument.toLocal8Bit();
    std::vector<char*> argv;
    // argv points into words, which must outlive the spawn; posix_spawnp searches PATH for
    // argv[0].
    for (QByteArray& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // A failed spawn closes the output file and is reported as NotFound, whatever the cause.
    if (error != 0) {
        ::close(output);
        return Result<qint64>::failure(Failure::NotFound, QString::fromLocal8Bit(strerror(error)));
    }
    children_[pid] = Child{output, std::nullopt};
    return qint64{pid};
}

bool LinuxProcessControl::childEnded(qint64 pid) {
    Child& child = children_.at(pid);
    if (child.status) return true;
    int status = 0;
    // WNOHANG makes this a poll: a result of 0 means still running, and status stays empty.
    const pid_t reaped = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (reaped == pid)
        child.status = status;
    else if (reaped < 0)
        child.status = -1;  // not ours to wait for after all
    return child.status.has_value();
}

std::optional<ProcessEnd> LinuxProcessControl::endOf(qint64 pid) {
    const auto found = children_.find(pid);
    if (found == children_.end() || !childEnded(pid)) return std::nullopt;
    const int status = *found->second.status;
    ProcessEnd end;
    // A normal exit gives its own code, a signal gives 128 plus its number (137 for signal 9), and
    // anything else gives 1.
    end.exitCode = WIFEXITED(status)     ? WEXITSTATUS(status)
                   : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                         : 1;
    end.lastLine = lastLineOf(found->second.output);
    ::close(found->second.output);
    // The child is forgotten once read, so a second endOf for the same pid gives nothing.
    children_.erase(found);
    return end;
}

Result<qint64> LinuxProcessControl::start(const Command& command) {
    const QFileInfo program(command.program);
    if (command.program.isEmpty()) return Result<qint64>::failure(Failure::NotFound);
    // An absolute path is checked first, so a missing or non-executable file fails as NotFound
    // before anything is spawned; a bare name is left to the PATH search.
    if (program.isAbsolute() && !(program.isFile() && program.isExecutable()))
        return Result<qint64>::failure(Failure::NotFound, command.program);
    // Commands that report their end never get a terminal, so their output reaches the memory
    // file.
    if (command.reportsEnd) return startChild(command);
    Command actual = command;
    if (command.style == WindowStyle::Normal) {
        if (auto wrapped = inTerminal(command)) actual = *wrapped;
    }
    QProcess process;
    process.setProgram(actual.program);
    process.setArguments(actual.arguments);
    if (!actual.workingDirectory.isEmpty()) process.setWorkingDirectory(actual.workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    if (actual.style != WindowStyle::Normal) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    qint64 pid = 0;
    // A pid of 0 or less counts as a failure too.
    if (!process.startDetached(&pid) || pid <= 0)
        return Result<qint64>::failure(Failure::NotFound, process.errorString());
    return pid;
}

bool LinuxProcessControl::isAlive(qint64 pid) const {
    // A process that has ended but not yet been reaped (state Z) counts as ended.
    QFile stat(procRoot_ + u'/' + QString::number(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.read(512);
    // The state follows the last ')' because the name in parentheses may itself contain ')' or
    // spaces: "42 (a) b) S ..." gives 'S'. A file too short to hold a state counts as alive.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size()) return true;
    const char state = text.at(close + 2);
    return state != 'Z' && state != 'X';
}

bool LinuxProcessControl::waitForExit(qint64 pid, std::chrono::milliseconds bound) {
    // Own children are polled with waitpid: until reaped they are zombies, which isAlive would
    // count as ended without collecting their status.
    if (children_.count(pid)) {
        if (childEnded(pid)) return true;
        spinEvents(bound, [&] { return childEnded(pid); });
        return childEnded(pid);
    }
    if (!isAlive(pid)) return true;
    spinEvents(bound, [&] { return !isAlive(pid); });
    return !isAlive(pid);
}

void LinuxProcessControl::pause(std::chrono::milliseconds length) { spinEvents(length, {}); }

Result<int> LinuxProcessControl::countByName(const QString& name) {
    return countProcessesIn(procRoot_, name);
}

Result<int> countProcessesIn(const QString& procRoot, const QString& name) {
    QDir root(procRoot);
    if (!root.exists()) return Result<int>::failure(Failure::NotFound, procRoot);
    const QStringList entries = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // A folder that exists but lists nothing is taken as unreadable rather than as having no
    // processes.
    if (entries.isEmpty()) return Result<int>::failure(Failure::NoPermission, procRoot);
    // comm holds at most 15 bytes, so the wanted name is cut to 15 bytes of its UTF-8 form before
    // comparing.
    const QByteArray wanted = name.toUtf8().left(15);
    int count = 0;
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        // Entries with names that are not numbers are skipped.
        if (!numeric) continue;
        QFile comm(root.filePath(entry) + QStringLiteral("/comm"));
        // A process that went away between the listing and this open is skipped.
        if (!comm.open(QIODevice::ReadOnly)) continue;
        QByteArray text = comm.read(64);
        if (text.endsWith('\n')) text.chop(1);
        if (text != wanted) continue;
        // A zombie no longer runs anything.
        QFile stat(root.filePath(entry) + QStringLiteral("/stat"));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray s = stat.read(512);
            const qsizetype close = s.lastIndexOf(')');
            if (close >= 0 && close + 2 < s.size() && s.at(close + 2) == 'Z') continue;
        }
        ++count;
    }
    return count;
}

}  // namespace platform
