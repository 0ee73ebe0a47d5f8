#pragma once

// A byte stream to a local program, taken apart into lines.

#include <sys/types.h>

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "platform/result.h"

namespace platform {

// Splits a byte stream into lines: a line ends at LF, one CR before the LF is
// dropped. A line longer than maxLine bytes is dropped whole, without keeping
// more than maxLine + 1 bytes of it.
class LineSplitter final {
public:
    static constexpr qsizetype kMaxLine = qsizetype{1024} * 1024;

    explicit LineSplitter(qsizetype maxLine = kMaxLine) : maxLine_(maxLine) {}
    // Calls `line` for every complete line in `bytes`; returning false from it
    // stops at once and drops the rest of `bytes`.
    void feed(QByteArrayView bytes, const std::function<bool(const QByteArray&)>& line);
    // Forgets a partial line.
    void clear();
    qsizetype buffered() const { return buffer_.size(); }

private:
    qsizetype maxLine_;
    QByteArray buffer_;
    bool discarding_ = false;
};

// A line-based connection to a local socket. Everything is asynchronous: the
// outcome of connectTo() arrives as connected() or disconnected().
class LineChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LineChannel() override = default;

    // Starts connecting; a running connection is closed first.
    virtual void connectTo(const QString& path) = 0;
    // Closes the connection; disconnected() follows when one was open or
    // being made.
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
    // Sends one line (LF appended). Fails when not connected, or refuses a
    // line that holds a line break.
    virtual Result<void> sendLine(const QByteArray& line) = 0;
    // The user the program at the other end ran as when it opened its end
    // (the kernel's word, SO_PEERCRED); nothing when not connected.
    virtual std::optional<uid_t> peerUser() const = 0;

Q_SIGNALS:
    void connected();
    // The connection ended, or an attempt to connect failed.
    void disconnected();
    // One received line, without its line end.
    void lineReceived(const QByteArray& line);
};

class LocalLineChannel final : public LineChannel {
    Q_OBJECT
public:
    explicit LocalLineChannel(QObject* parent = nullptr);
    ~LocalLineChannel() override;

    void connectTo(const QString& path) override;
    void close() override;
    bool isConnected() const override;
    Result<void> sendLine(const QByteArray& line) override;
    std::optional<uid_t> peerUser() const override;

private:
    void readAvailable();
    void ended();

    QLocalSocket socket_;
    LineSplitter splitter_;
    bool active_ = false;  // connecting or connected, disconnected() not yet sent
};

}  // namespace platform
