#pragma once

// The serving end of line-based local connections: a socket other programs
// connect to, each connection a peer.

#include <sys/socket.h>
#include <sys/types.h>

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>

#include "platform/line_socket.h"
#include "platform/result.h"

class QLocalSocket;

namespace platform {

class LineServer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LineServer() override = default;

    // Who may connect: this user alone, or whoever may enter the socket's
    // folder (the folder's own rights decide).
    enum class Access { User, Folder };

    // Listens at `path`. A socket file left there by a program that is gone
    // is replaced.
    virtual Result<void> listen(const QString& path, Access access = Access::User) = 0;
    // Closes every connection and the socket.
    virtual void close() = 0;
    virtual bool isListening() const = 0;
    // Sends one line (LF appended) to one peer. A peer that leaves more
    // unread than the server's bound is dropped.
    virtual Result<void> sendLine(int peer, const QByteArray& line) = 0;
    // Ends one peer's connection, after what was sent to it as far as that
    // goes without waiting; peerLeft() follows.
    virtual void drop(int peer) = 0;
    // The process at the other end, as the kernel saw it connect; -1 when
    // not known.
    virtual pid_t peerProcess(int peer) const = 0;
    // The user at the other end, as the kernel saw it connect; nothing when
    // not known.
    virtual std::optional<uid_t> peerUser(int peer) const = 0;

Q_SIGNALS:
    void peerJoined(int peer);
    void peerLeft(int peer);
    // One received line, without its line end.
    void lineReceived(int peer, const QByteArray& line);
};

class LocalLineServer final : public LineServer {
    Q_OBJECT
public:
    struct Bounds {
        // A longer line from a peer is dropped.
        qsizetype line = 4096;
        // A peer that does not read is let go once this much waits for it.
        qint64 unsent = qint64{1024} * 1024;
    };
    explicit LocalLineServer(QObject* parent = nullptr) : LocalLineServer(Bounds(), parent) {}
    explicit LocalLineServer(Bounds bounds, QObject* parent = nullptr);
    ~LocalLineServer() override;

    Result<void> listen(const QString& path, Access access = Access::User) override;
    void close() override;
    bool isListening() const override { return server_.isListening(); }
    Result<void> sendLine(int peer, const QByteArray& line) override;
    void drop(int peer) override;
    pid_t peerProcess(int peer) const override;
    std::optional<uid_t> peerUser(int peer) const override;

private:
    struct Connection {
        QLocalSocket* socket;
        std::unique_ptr<LineSplitter> splitter;
    };
    void accept();
    void read(int peer);
    std::optional<ucred> credentials(int peer) const;

    Bounds bounds_;
    QLocalServer server_;
    std::map<int, Connection> peers_;
    int nextPeer_ = 1;
};

}  // namespace platform
