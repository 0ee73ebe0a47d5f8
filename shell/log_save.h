#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <optional>

#include "platform/result.h"

class QThread;

namespace shell {

// How a copy of the engine's log went.
struct LogCopyResult {
    enum class Outcome {
        Copied,
        NoLog,        // there is no log file
        ReadFailed,   // the log cannot be read; `detail` says why
        SameFile,     // the target is the log itself
        WriteFailed,  // `write` says why
        Cancelled,
    };
    Outcome outcome = Outcome::Copied;
    platform::Result<void> write = platform::Result<void>::success();
    QString detail;
    qint64 bytes = 0;
};

// Copies the log file to `target` byte for byte, the whole file, streamed in
// chunks so that its size does not matter. The target is replaced only once
// the copy is complete: a failure or a cancellation (`cancelled`, polled
// between chunks) leaves it as it was.
LogCopyResult copyLog(const QString& logPath, const QString& target,
                      const std::atomic<bool>* cancelled = nullptr);

// What the operator is told about a copy; empty for a cancelled one.
QString logCopyMessage(const LogCopyResult& result, const QString& logPath, const QString& target);

// Runs copyLog on a worker thread, one copy at a time; the thread it was made
// on goes on meanwhile and hears `finished` when the copy is over.
class LogSaver final : public QObject {
    Q_OBJECT
public:
    explicit LogSaver(QObject* parent = nullptr);
    // A copy under way is cancelled and waited for.
    ~LogSaver() override;

    // Refused (Busy) while a copy is under way.
    platform::Result<void> start(const QString& logPath, const QString& target);
    bool busy() const { return thread_ != nullptr; }
    const QString& logPath() const { return logPath_; }
    const QString& target() const { return target_; }
    // The last finished copy's result.
    const std::optional<LogCopyResult>& result() const { return result_; }

Q_SIGNALS:
    void finished();

private:
    void done(const LogCopyResult& result);

    QThread* thread_ = nullptr;
    std::atomic<bool> cancel_{false};
    QString logPath_;
    QString target_;
    std::optional<LogCopyResult> result_;
};

}  // namespace shell
