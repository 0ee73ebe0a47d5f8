#pragma once

#include <QString>
#include <chrono>
#include <map>
#include <optional>

#include "platform/command.h"
#include "platform/result.h"

namespace platform {

// How a process ended: its exit code (128 + the signal for one killed by a
// signal) and the last line it wrote to its output or error output.
struct ProcessEnd {
    int exitCode = 0;
    QString lastLine;
};

// Starting, waiting for and counting processes.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;

    // Starts the command as a new, independent process; its process id, or
    // why it could not be started at all.
    virtual Result<qint64> start(const Command& command) = 0;

    // Waits until the process has ended or the bound has passed; true when it
    // ended. The user interface keeps repainting meanwhile but takes no input.
    virtual bool waitForExit(qint64 pid, std::chrono::milliseconds bound) = 0;

    // How a process started with `Command::reportsEnd` ended, once
    // waitForExit said it did; asked once. Nothing where that is not known.
    virtual std::optional<ProcessEnd> endOf(qint64 pid) {
        (void)pid;
        return std::nullopt;
    }

    // A pause of the given length, with the same repaint-but-no-input rule.
    virtual void pause(std::chrono::milliseconds length) = 0;

    // Number of processes with the given name, or why the query failed.
    virtual Result<int> countByName(const QString& name) = 0;
};

class LinuxProcessControl final : public ProcessControl {
public:
    explicit LinuxProcessControl(QString procRoot = QStringLiteral("/proc"));
    ~LinuxProcessControl() override;
    LinuxProcessControl(const LinuxProcessControl&) = delete;
    LinuxProcessControl& operator=(const LinuxProcessControl&) = delete;
    Result<qint64> start(const Command& command) override;
    bool waitForExit(qint64 pid, std::chrono::milliseconds bound) override;
    std::optional<ProcessEnd> endOf(qint64 pid) override;
    void pause(std::chrono::milliseconds length) override;
    Result<int> countByName(const QString& name) override;

private:
    // A process started with `reportsEnd`: the console's own child, whose
    // output goes to an anonymous file read once it has ended.
    struct Child {
        int output = -1;
        std::optional<int> status;  // waitpid's status once reaped
    };
    Result<qint64> startChild(const Command& command);
    bool childEnded(qint64 pid);
    bool isAlive(qint64 pid) const;
    QString procRoot_;
    std::map<qint64, Child> children_;
};

// Counts the entries of a /proc-like folder whose comm equals name (cut to the
// kernel's 15 characters, as comm is). A failure when the folder cannot be read.
Result<int> countProcessesIn(const QString& procRoot, const QString& name);

}  // namespace platform
