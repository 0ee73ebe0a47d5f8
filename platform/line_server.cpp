/*
 * Serves line-based connections on a local socket. Each accepted connection gets a peer number and
 * its own LineSplitter, and its bytes are split into lineReceived() signals. A peer stays in
 * peers_ until drop() erases it, disconnects and aborts its socket, deletes it later and emits
 * peerLeft(). Handlers of these signals may drop peers or delete the server, so read() rechecks
 * both after every line it emits. Peer process and user come from SO_PEERCRED on the socket's
 * descriptor.
 */
#include "platform/line_server.h"

#include <sys/socket.h>

#include <QLocalSocket>
#include <QPointer>

namespace platform {

LocalLineServer::LocalLineServer(Bounds bounds, QObject* parent)
    : LineServer(parent), bounds_(bounds) {
    QObject::connect(&server_, &QLocalServer::newConnection, this, &LocalLineServer::accept);
}

LocalLineServer::~LocalLineServer() {
    // Signals are cut first so that aborting a socket here cannot run drop() or read() on a server
    // that is being destroyed.
    server_.disconnect(this);
    for (auto& [peer, connection] : peers_) {
        connection.socket->disconnect(this);
        connection.socket->abort();
        delete connection.socket;
    }
}

Result<void> LocalLineServer::listen(const QString& path, Access access) {
    if (server_.isListening()) return Result<void>::success();
    server_.setSocketOptions(access == Access::User ? QLocalServer::UserAccessOption
                                                    : QLocalServer::WorldAccessOption);
    // A failed listen usually means the path is taken. If the probe connects within 200 ms, a live
    // server owns the path and its file is left alone.
    if (!server_.listen(path)) {
        // Nobody answers there any more: a socket file of a program that is gone.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(200)) return Result<void>::failure(Failure::Busy, path);
        QLocalServer::removeServer(path);
        if (!server_.listen(path))
            return Result<void>::failure(Failure::Other, server_.errorString());
    }
    return Result<void>::success();
}

void LocalLineServer::close() {
    while (!peers_.empty()) drop(peers_.begin()->first);
    server_.close();
}

void LocalLineServer::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // Peer numbers only grow, so a later connection never gets the number of an earlier one.
        const int peer = nextPeer_++;
        peers_.emplace(peer, Connection{socket, std::make_unique<LineSplitter>(bounds_.line)});
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, peer] { read(peer); });
        QObject::connect(socket, &QLocalSocket::disconnected, this, [this, peer] {
            // Dropped from its own signal: deleted later.
            drop(peer);
        });
        Q_EMIT peerJoined(peer);
        // Bytes may have arrived before readyRead was connected. A peerJoined handler may already
        // have dropped the peer, hence the check.
        if (peers_.count(peer)) read(peer);
    }
}

void LocalLineServer::read(int peer) {
    QPointer<LocalLineServer> alive(this);
    while (alive) {
        const auto found = peers_.find(peer);
        if (found == peers_.end() || found->second.socket->bytesAvailable() <= 0) return;
        // Reads at most 16 KiB per pass. The peer is looked up again on each pass because a
        // handler may have erased it.
        const QByteArray bytes = found->second.socket->read(qint64{16} * 1024);
        if (bytes.isEmpty()) return;
        found->second.splitter->feed(bytes, [&](const QByteArray& line) {
            Q_EMIT lineReceived(peer, line);
            // Returning false stops the splitter once the server is gone or the peer was dropped
            // during the signal.
            return alive && peers_.count(peer) > 0;
        });
    }
}

void LocalLineServer::drop(int peer) {
    const auto found = peers_.find(peer);
    if (found == peers_.end()) return;
    QLocalSocket* socket = found->second.socket;
    peers_.erase(found);
    socket->disconnect(this);
    // What was sent last (why it is let go) goes out as far as it can
    // without waiting.
    socket->flush();
    socket->abort();
    socket->deleteLater();
    Q_EMIT peerLeft(peer);
}

Result<void> LocalLineServer::sendLine(int peer, const QByteArray& line) {
    const auto found = peers_.find(peer);
    if (found == peers_.end()) return Result<void>::failure(Failure::NotConnected);
    if (line.contains('\n') || line.contains('\r'))
        return Result<void>::failure(Failure::Refused, QStringLiteral("line break in a line"));
    QLocalSocket* socket = found->second.socket;
    // A peer that already has more than bounds_.unsent bytes queued, or a short write, is dropped
    // rather than buffered further. For example, with the default 1 MiB bound, a peer that never
    // reads is let go on the first send after more than 1 MiB waits for it.
    if (socket->bytesToWrite() > bounds_.unsent || socket->write(line + '\n') != line.size() + 1) {
        drop(peer);
        return Result<void>::failure(Failure::NotConnected);
    }
    return Result<void>::success();
}

std::optional<ucred> LocalLineServer::credentials(int peer) const {
    const auto found = peers_.find(peer);
    if (found == peers_.end()) return std::nullopt;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const auto fd = static_cast<int>(found->second.socket->socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials;
}

pid_t LocalLineServer::peerProcess(int peer) const {
    const std::optional<ucred> found = credentials(peer);
    return found ? found->pid : -1;
}

std::optional<uid_t> LocalLineServer::peerUser(int peer) const {
    const std::optional<ucred> found = credentials(peer);
    if (!found) return std::nullopt;
    return found->uid;
}

}  // namespace platform
