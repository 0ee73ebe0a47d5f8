#pragma once

#include <chrono>
#include <optional>

#include "platform/command.h"
#include "platform/result.h"

namespace platform {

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

    // A pause of the given length, with the same repaint-but-no-input rule.
    virtual void pause(std::chrono::milliseconds length) = 0;

    // Number of processes with the given name, or why the query failed.
    virtual Result<int> countByName(const QString& name) = 0;
};

class LinuxProcessControl final : public ProcessControl {
public:
    explicit LinuxProcessControl(QString procRoot = QStringLiteral("/proc"));
    Result<qint64> start(const Command& command) override;
    bool waitForExit(qint64 pid, std::chrono::milliseconds bound) override;
    void pause(std::chrono::milliseconds length) override;
    Result<int> countByName(const QString& name) override;

private:
    bool isAlive(qint64 pid) const;
    QString procRoot_;
};

// Counts the entries of a /proc-like folder whose comm equals name (cut to the
// kernel's 15 characters, as comm is). A failure when the folder cannot be read.
Result<int> countProcessesIn(const QString& procRoot, const QString& name);

}  // namespace platform
