#include "platform/process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <csignal>

namespace platform {

namespace {

// A terminal emulator for commands started in a normal window, when the
// desktop has one and a display is there to show it.
std::optional<Command> inTerminal(const Command& command) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::nullopt;
    for (const auto* name : {"x-terminal-emulator", "xterm"}) {
        const QString terminal = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (terminal.isEmpty()) continue;
        Command wrapped = command;
        wrapped.program = terminal;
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
        if ((done && done()) || clock.elapsed() >= length.count()) loop.quit();
    });
    tick.start();
    if ((done && done()) || length.count() <= 0) return;
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

LinuxProcessControl::LinuxProcessControl(QString procRoot) : procRoot_(std::move(procRoot)) {}

Result<qint64> LinuxProcessControl::start(const Command& command) {
    const QFileInfo program(command.program);
    if (command.program.isEmpty()) return Result<qint64>::failure(Failure::NotFound);
    if (program.isAbsolute() && !(program.isFile() && program.isExecutable()))
        return Result<qint64>::failure(Failure::NotFound, command.program);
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
    if (!process.startDetached(&pid) || pid <= 0)
        return Result<qint64>::failure(Failure::NotFound, process.errorString());
    return pid;
}

bool LinuxProcessControl::isAlive(qint64 pid) const {
    // A process that has ended but not yet been reaped (state Z) counts as ended.
    QFile stat(procRoot_ + u'/' + QString::number(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.read(512);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size()) return true;
    const char state = text.at(close + 2);
    return state != 'Z' && state != 'X';
}

bool LinuxProcessControl::waitForExit(qint64 pid, std::chrono::milliseconds bound) {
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
    if (entries.isEmpty()) return Result<int>::failure(Failure::NoPermission, procRoot);
    const QByteArray wanted = name.toUtf8().left(15);
    int count = 0;
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric) continue;
        QFile comm(root.filePath(entry) + QStringLiteral("/comm"));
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
