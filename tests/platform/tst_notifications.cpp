/*
 * Tests the desktop notifier against a notification service served over a private peer-to-peer
 * D-Bus connection. Peer opens a QDBusServer, connects to it, and on the accepted side can
 * register FakeService, which records each Notify call as one pipe-joined string and returns a
 * rising id. The first test checks that the body is escaped, that the timeout is 8000, and that
 * the id returned for one notification comes back as the replaces id of the next. The second
 * checks that the fallback runs when no service answers: later on a connection with nothing
 * registered, and at once when there is no connection at all.
 */
#include <QDBusConnection>
#include <QDBusServer>
#include <QTest>
#include <QVariantMap>

#include "platform/desktop_notifications.h"

using platform::DesktopNotifications;

namespace {

// A notification service as a desktop has one, on a private connection.
class FakeService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList received;  // "app|replaces|summary|body|timeout"
public Q_SLOTS:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        received << QStringLiteral("%1|%2|%3|%4|%5")
                        .arg(app)
                        .arg(replaces)
                        .arg(summary, body)
                        .arg(timeout);
        // The first call returns 41, which the next notification must then pass as its replaces
        // id.
        return 40 + uint(received.size());
    }
};

// A peer-to-peer D-Bus connection; the far side serves the fake service
// when `serve` is set.
struct Peer {
    explicit Peer(bool serve) : server(QStringLiteral("unix:tmpdir=/tmp")) {
        QObject::connect(&server, &QDBusServer::newConnection, &server,
                         [this, serve](const QDBusConnection& accepted) {
                             // This is kept in a member so the accepted side of the connection
                             // outlives the lambda; it is set only once the event loop delivers
                             // newConnection.
                             far = std::make_unique<QDBusConnection>(accepted);
                             if (serve)
                                 far->registerObject(
                                     QString::fromLatin1(DesktopNotifications::kPath), &service,
                                     QDBusConnection::ExportAllSlots);
                         });
        // The connection is named after this Peer's address, so two Peers alive at the same time
        // never share a connection name.
        near = std::make_unique<QDBusConnection>(QDBusConnection::connectToPeer(
            server.address(), QStringLiteral("peer%1").arg(quintptr(this))));
    }
    ~Peer() { QDBusConnection::disconnectFromPeer(near->name()); }
    QDBusServer server;
    FakeService service;
    std::unique_ptr<QDBusConnection> far;
    std::unique_ptr<QDBusConnection> near;
};

}  // namespace

class TestNotifications final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theDesktopsServiceShowsThem();
    void withoutAServiceTheFallbackShowsThem();
};

void TestNotifications::theDesktopsServiceShowsThem() {
    Peer peer(true);
    QVERIFY(peer.near->isConnected());
    DesktopNotifications notifications(QStringLiteral("halvex"), *peer.near);
    int fallbacks = 0;
    notifications.notify(QStringLiteral("VPN连接中断"), QStringLiteral("a<b & c"),
                         [&] { ++fallbacks; });
    QTRY_COMPARE(peer.service.received.size(), 1);
    // The body is escaped for a service that reads markup.
    QCOMPARE(peer.service.received[0], QStringLiteral("halvex|0|VPN连接中断|a&lt;b &amp; c|8000"));
    // The wait gives a wrongly triggered fallback time to run before the count is checked at the
    // end.
    QTest::qWait(50);
    // The next one takes the place of the last on screen.
    notifications.notify(QStringLiteral("VPN已连接"), QStringLiteral("已连接"),
                         [&] { ++fallbacks; });
    QTRY_COMPARE(peer.service.received.size(), 2);
    QVERIFY(peer.service.received[1].startsWith(QStringLiteral("halvex|41|")));
    QTest::qWait(50);
    QCOMPARE(fallbacks, 0);
}

void TestNotifications::withoutAServiceTheFallbackShowsThem() {
    Peer peer(false);
    QVERIFY(peer.near->isConnected());
    int fallbacks = 0;
    DesktopNotifications unanswered(QStringLiteral("halvex"), *peer.near);
    unanswered.notify(QStringLiteral("t"), QStringLiteral("x"), [&] { ++fallbacks; });
    QTRY_COMPARE(fallbacks, 1);

    // A connection name that was never opened gives a bus that is not connected, so the fallback
    // must run inside notify itself.
    DesktopNotifications noBus(QStringLiteral("halvex"), QDBusConnection(QStringLiteral("none")));
    noBus.notify(QStringLiteral("t"), QStringLiteral("x"), [&] { ++fallbacks; });
    QCOMPARE(fallbacks, 2);  // at once
}

QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"
