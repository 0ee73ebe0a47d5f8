/*
 * Copies the engine's log to a chosen file and reports how it went. copyLog reads it in 1 MiB
 * chunks into a QSaveFile and checks a cancel flag before each chunk. LogSaver runs copyLog on its
 * own low-priority QThread, one copy at a time. done receives the result queued back onto the
 * saver's thread, joins the thread, keeps the result and emits finished. logCopyMessage turns an
 * outcome into the text the operator sees.
 */
#include "shell/log_save.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include "editions/dialog_texts.h"
#include "platform/textfile.h"

namespace shell {

namespace {

// 1 << 20 is 1,048,576 bytes per read.
constexpr qint64 kChunk = 1 << 20;

LogCopyResult failed(LogCopyResult::Outcome outcome, QString detail = {}) {
    LogCopyResult result;
    result.outcome = outcome;
    result.detail = std::move(detail);
    return result;
}

LogCopyResult writeFailed(const QString& target, const QSaveFile& file) {
    LogCopyResult result;
    result.outcome = LogCopyResult::Outcome::WriteFailed;
    result.write = platform::Result<void>::failure(platform::writeFailure(target, file.error()),
                                                   file.errorString());
    return result;
}

}  // namespace

LogCopyResult copyLog(const QString& logPath, const QString& target,
                      const std::atomic<bool>* cancelled) {
    const QFileInfo source(logPath);
    if (!source.exists()) return failed(LogCopyResult::Outcome::NoLog);
    const QFileInfo destination(target);
    // Replacing the log with its copy would cut the engine off from it.
    if (destination.exists() && destination.canonicalFilePath() == source.canonicalFilePath())
        return failed(LogCopyResult::Outcome::SameFile);
    QFile in(logPath);
    if (!source.isFile() || !in.open(QIODevice::ReadOnly))
        return failed(LogCopyResult::Outcome::ReadFailed,
                      source.isFile() ? in.errorString() : QStringLiteral("不是一个文件"));
    if (destination.isDir()) {
        LogCopyResult result;
        result.outcome = LogCopyResult::Outcome::WriteFailed;
        result.write = platform::Result<void>::failure(platform::Failure::IsFolder, target);
        return result;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // cancelled copy leaves an existing target as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return writeFailed(target, out);
    QByteArray chunk(kChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // Checked before each chunk, so a waiting destructor waits for one chunk at most.
        if (cancelled && cancelled->load()) {
            out.cancelWriting();
            return failed(LogCopyResult::Outcome::Cancelled);
        }
        const qint64 got = in.read(chunk.data(), kChunk);
        if (got < 0) {
            out.cancelWriting();
            return failed(LogCopyResult::Outcome::ReadFailed, in.errorString());
        }
        if (got == 0) break;
        if (out.write(chunk.constData(), got) != got) {
            // The result is taken before cancelWriting, so the error reported is the one from the
            // failed write.
            LogCopyResult result = writeFailed(target, out);
            out.cancelWriting();
            return result;
        }
        total += got;
    }
    if (!out.commit()) return writeFailed(target, out);
    LogCopyResult result;
    // bytes holds the total that was read and written.
    result.bytes = total;
    return result;
}

QString logCopyMessage(const LogCopyResult& result, const QString& logPath, const QString& target) {
    using Outcome = LogCopyResult::Outcome;
    switch (result.outcome) {
        case Outcome::Copied:
            return QStringLiteral("日志已保存到 %1。").arg(target);
        case Outcome::NoLog:
            return QStringLiteral("找不到日志文件 %1，没有可保存的日志。").arg(logPath);
        case Outcome::ReadFailed:
            return QStringLiteral("无法读取日志文件 %1：%2").arg(logPath, result.detail);
        case Outcome::SameFile:
            return QStringLiteral("不能把日志保存到日志文件本身，请另选一个文件。");
        case Outcome::WriteFailed:
            return editions::saveFailedMessage(editions::kChineseTexts, target, result.write);
        case Outcome::Cancelled:
            // Cancelled yields an empty text, which saveDone treats as nothing to say.
            break;
    }
    return {};
}

LogSaver::LogSaver(QObject* parent) : QObject(parent) {}

LogSaver::~LogSaver() {
    if (!thread_) return;
    // The worker stops at its next chunk, and the wait joins it before the thread object is
    // deleted.
    cancel_ = true;
    thread_->wait();
    delete thread_;
}

platform::Result<void> LogSaver::start(const QString& logPath, const QString& target) {
    // A second copy while one runs fails as Busy, naming the running copy's target.
    if (thread_) return platform::Result<void>::failure(platform::Failure::Busy, target_);
    logPath_ = logPath;
    target_ = target;
    cancel_ = false;
    // The paths are captured by value, so the worker does not read this object's members.
    thread_ = QThread::create([this, logPath, target] {
        const LogCopyResult result = copyLog(logPath, target, &cancel_);
        // Delivered on this object's thread; dropped if the object is gone.
        QMetaObject::invokeMethod(
            this, [this, result] { done(result); }, Qt::QueuedConnection);
    });
    thread_->setObjectName(QStringLiteral("log_saver"));
    thread_->start(QThread::LowPriority);
    return platform::Result<void>::success();
}

void LogSaver::done(const LogCopyResult& result) {
    // The worker has finished or is about to; waiting before deleting makes sure it has ended, and
    // clearing thread_ lets start run again.
    if (thread_) {
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    result_ = result;
    Q_EMIT finished();
}

}  // namespace shell
