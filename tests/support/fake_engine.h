#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTest>

namespace testing {

// The engine's end of the management socket: listens where the wrapper puts
// it, records what the console sends and sends what a test gives.
class FakeEngine final : public QObject {
public:
    explicit FakeEngine(QString socketPath) : path(std::move(socketPath)) {
        QObject::connect(&server, &QLocalServer::newConnection, this, [this] {
            peer = server.nextPendingConnection();
            ++connections;
            received.clear();
            QObject::connect(peer, &QLocalSocket::readyRead, this,
                             [this] { received += peer->readAll(); });
            // The service greets a console with openvpn's greeting.
            peer->write(
                ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n");
            peer->flush();
        });
    }
    bool listen() {
        QDir().mkpath(QFileInfo(path).absolutePath());
        return server.listen(path);
    }
    void send(const QByteArray& bytes) {
        QVERIFY(peer);
        peer->write(bytes);
        peer->flush();
    }
    QList<QByteArray> lines() const {
        QList<QByteArray> out = received.split('\n');
        if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
        return out;
    }
    // The console has connected and asked for the state ("state on", "state",
    // "bytecount 5").
    bool waitForConsole(int ms = 5000) {
        return QTest::qWaitFor([this] { return peer && lines().size() >= 3; }, ms);
    }
    bool consoleConnected() const { return peer && peer->state() == QLocalSocket::ConnectedState; }
    // The engine ends: connection and socket file go.
    void stop() {
        if (peer) peer->abort();
        received.clear();
        server.close();
        QFile::remove(path);
    }

    QString path;
    QLocalServer server;
    QPointer<QLocalSocket> peer;
    QByteArray received;
    int connections = 0;
};

}  // namespace testing
