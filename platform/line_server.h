#pragma once

// The serving end of line-based local connections: a socket other programs
// of the same user connect to.

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <map>
#include <memory>

#include "platform/line_socket.h"
#include "platform/result.h"

class QLocalSocket;

namespace platform {

class LineServer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LineServer() override = default;

    // Listens at `path`, for this user only. A socket file left there by a
    // program that is gone is replaced.
    virtual Result<void> listen(const QString& path) = 0;
    // Closes every connection and the socket.
    virtual void close() = 0;
    virtual bool isListening() const = 0;
    // Sends one line (LF appended) to one peer.
    virtual Result<void> sendLine(int peer, const QByteArray& line) = 0;

Q_SIGNALS:
    void peerJoined(int peer);
    void peerLeft(int peer);
    // One received line, without its line end.
    void lineReceived(int peer, const QByteArray& line);
};

class LocalLineServer final : public LineServer {
    Q_OBJECT
public:
    explicit LocalLineServer(QObject* parent = nullptr);
    ~LocalLineServer() override;

    Result<void> listen(const QString& path) override;
    void close() override;
    bool isListening() const override { return server_.isListening(); }
    Result<void> sendLine(int peer, const QByteArray& line) override;

private:
    struct Connection {
        QLocalSocket* socket;
        std::unique_ptr<LineSplitter> splitter;
    };
    void accept();
    void read(int peer);
    void drop(int peer);

    QLocalServer server_;
    std::map<int, Connection> peers_;
    int nextPeer_ = 1;
};

}  // namespace platform
