#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>

#include "connection/config_file.h"
#include "platform/textfile.h"
#include "support/lab.h"
#include "support/recorders.h"

// The wrapper with the real openvpn against the VPN lab's server, a dynamic
// password answered on the management socket as the console answers it.
namespace {

using testing::labEnv;

int runWrapper(const QString& dir, const QString& option) {
    QProcess p;
    p.start(dir + QStringLiteral("/bin/openvpnserv"), {option});
    if (!p.waitForFinished(20000)) {
        p.kill();
        return -1;
    }
    return p.exitCode();
}

// A fresh install directory below the test's work folder: the wrapper in
// bin/ and the lab's certificate. Empty when they cannot be copied.
QString freshInstall(const QString& name) {
    const QString dir = qEnvironmentVariable("E2E_WORK") + u'/' + name;
    QDir().mkpath(dir + QStringLiteral("/bin"));
    QFile::remove(dir + QStringLiteral("/bin/openvpnserv"));
    QFile::remove(dir + QStringLiteral("/ca.crt"));
    const bool copied =
        QFile::copy(qEnvironmentVariable("E2E_WRAPPER"),
                    dir + QStringLiteral("/bin/openvpnserv")) &&
        QFile::copy(labEnv().value(QStringLiteral("VLAB_CA")), dir + QStringLiteral("/ca.crt"));
    return copied ? dir : QString();
}

// The lab's profile over `proto`, as edition A writes it, with `extra`
// lines after it and the lab's account beside it.
bool writeLabProfile(const QString& dir, const QString& proto, const QStringList& extra = {}) {
    const auto env = labEnv();
    auto config =
        connection::configLines(editions::kEditionA, {env.value(QStringLiteral("VLAB_PORT")), proto,
                                                      env.value(QStringLiteral("VLAB_SERVER_ADDR")),
                                                      QStringLiteral("AES"), false});
    if (!config) return false;
    *config << extra;
    testing::writeBytes(dir + QStringLiteral("/pwd.txt"), "alice\r\ns3cret\r\n");
    return static_cast<bool>(
        platform::writeTextLines(dir + QStringLiteral("/config.ovpn"), *config));
}

// The client's link in the lab, "up" or "down".
bool setClientLink(const char* state) {
    const QString link = labEnv().value(QStringLiteral("VLAB_PREFIX")) + QStringLiteral("-c");
    QProcess p;
    p.start(QStringLiteral("ip"),
            {QStringLiteral("link"), QStringLiteral("set"), link, QString::fromLatin1(state)});
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

QString serviceLog(const QString& dir) {
    return platform::decodeAnsi(testing::fileBytes(dir + QStringLiteral("/log/config.log")));
}

}  // namespace

class TestWrapperLab final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dynamicPasswordOverTheSocket_data();
    void dynamicPasswordOverTheSocket();
    void newAddressReconnectsAtOnce();
    void wayBackCutsOpenvpnsPauseShort();
    void consolesHearTheWayGoAtOnce();
    void serversForgedMessagesChangeNothing();
    void profilesOwnNameServersReachTheHook();
};

void TestWrapperLab::dynamicPasswordOverTheSocket_data() {
    QTest::addColumn<QByteArray>("password");  // as sent, quoted
    QTest::addColumn<QByteArray>("outcome");
    // The lab's users file holds alice:s3"cr\et as well.
    QTest::newRow("quote and backslash")
        << QByteArray(R"("s3\"cr\\et")") << QByteArray(",CONNECTED,SUCCESS,");
    QTest::newRow("wrong") << QByteArray(R"("wr\\ong")")
                           << QByteArray(">PASSWORD:Verification Failed: 'Auth'");
}

void TestWrapperLab::dynamicPasswordOverTheSocket() {
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, outcome);
    const auto env = labEnv();
    QFile users(env.value(QStringLiteral("VLAB_USERS_FILE")));
    QVERIFY(users.open(QIODevice::ReadWrite | QIODevice::Append));
    users.write("alice:s3\"cr\\et\n");
    users.close();

    const QString dir = freshInstall(
        QStringLiteral("otp-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    QVERIFY(!dir.isEmpty());
    const auto config = connection::configLines(
        editions::kEditionA,
        {env.value(QStringLiteral("VLAB_PORT")), QStringLiteral("TCP"),
         env.value(QStringLiteral("VLAB_SERVER_ADDR")), QStringLiteral("AES"), true});
    QVERIFY(config && config->back() == QStringLiteral("auth-user-pass"));
    QVERIFY(platform::writeTextLines(dir + QStringLiteral("/config.ovpn"), *config));

    QCOMPARE(runWrapper(dir, QStringLiteral("-start")), 0);
    QLocalSocket socket;
    QElapsedTimer clock;
    clock.start();
    do {
        socket.connectToServer(dir + QStringLiteral("/run/management.sock"));
    } while (!socket.waitForConnected(200) && clock.elapsed() < 10000 && (QTest::qWait(100), true));
    QVERIFY(socket.state() == QLocalSocket::ConnectedState);
    QByteArray heard;
    auto expect = [&](const QByteArray& text) {
        clock.restart();
        while (!heard.contains(text) && clock.elapsed() < 20000) {
            socket.waitForReadyRead(100);
            heard += socket.readAll();
        }
        return heard.contains(text);
    };
    QVERIFY2(expect(">PASSWORD:Need 'Auth' username/password"), heard.constData());
    socket.write("state on\nusername \"Auth\" alice\npassword \"Auth\" " + password + "\n");
    QVERIFY2(expect(outcome), heard.constData());
    // The lab pushes a name server and a search domain. With neither
    // systemd-resolved nor resolvconf here the log says they were not
    // applied, and the tunnel is up all the same.
    const bool resolverHere =
        QFile::exists(QStringLiteral("/usr/sbin/resolvconf")) ||
        QFile::exists(QStringLiteral("/sbin/resolvconf")) ||
        QFile::exists(QStringLiteral("/run/systemd/resolve/io.systemd.Resolve"));
    if (outcome.contains("CONNECTED") && !resolverHere) {
        // The service writes openvpn's lines a moment after openvpn has
        // told the socket.
        const QString applied = QStringLiteral(
            "未能应用服务器推送的DNS设置（服务器 10.214.0.53；搜索域 lab.example）："
            "本机既没有运行 systemd-resolved，也没有安装 resolvconf，"
            "域名解析仍使用本机原有的设置。\r\n");
        QString log;
        clock.restart();
        do {
            log = platform::decodeAnsi(testing::fileBytes(dir + QStringLiteral("/log/config.log")));
        } while (!(log.contains(applied) && log.contains(QStringLiteral("VPN连接成功。"))) &&
                 clock.elapsed() < 10000 && (QTest::qWait(100), true));
        QVERIFY2(log.contains(applied), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("VPN连接成功。")), qPrintable(log));
    }
    if (outcome.startsWith(">PASSWORD:Verification Failed")) {
        // The engine asks again instead of ending.
        const QByteArray need = ">PASSWORD:Need 'Auth' username/password";
        const qsizetype first = heard.indexOf(need);
        clock.restart();
        while (heard.indexOf(need, first + 1) < 0 && clock.elapsed() < 20000) {
            socket.waitForReadyRead(100);
            heard += socket.readAll();
        }
        QVERIFY2(heard.indexOf(need, first + 1) >= 0, heard.constData());
    }
    socket.disconnectFromServer();
    QCOMPARE(runWrapper(dir, QStringLiteral("-stop")), 0);
    QVERIFY(!QFile::exists(dir + QStringLiteral("/run/openvpnserv.pid")));
}

// The client moves to another address, as on a new network: over TCP the old
// connection is dead, and the service has openvpn reconnect at once instead
// of after its ping timeout (a minute with the lab's keepalive).
void TestWrapperLab::newAddressReconnectsAtOnce() {
    const auto env = labEnv();
    const QString dir = qEnvironmentVariable("E2E_WORK") + QStringLiteral("/moving");
    QDir().mkpath(dir + QStringLiteral("/bin"));
    QVERIFY(
        QFile::copy(qEnvironmentVariable("E2E_WRAPPER"), dir + QStringLiteral("/bin/openvpnserv")));
    QVERIFY(QFile::copy(env.value(QStringLiteral("VLAB_CA")), dir + QStringLiteral("/ca.crt")));
    QVERIFY(writeLabProfile(dir, QStringLiteral("TCP")));
    QCOMPARE(runWrapper(dir, QStringLiteral("-start")), 0);
    const QString logFile = dir + QStringLiteral("/log/config.log");
    auto log = [&] { return platform::decodeAnsi(testing::fileBytes(logFile)); };
    auto waitFor = [&](int connections, int boundMs) {
        QElapsedTimer clock;
        clock.start();
        while (log().count(QStringLiteral("VPN连接成功。")) < connections &&
               clock.elapsed() < boundMs)
            QTest::qWait(100);
        return clock.elapsed();
    };
    waitFor(1, 20000);
    QVERIFY2(log().contains(QStringLiteral("VPN连接成功。")), qPrintable(log()));
    // A console connected before the change keeps its connection through the
    // reconnection and hears the new state.
    QLocalSocket console;
    console.connectToServer(dir + QStringLiteral("/run/management.sock"));
    QVERIFY(console.waitForConnected(3000));
    console.write("state on\n");
    QTest::qWait(6000);  // settled, after the neighbour flush
    QByteArray heard;
    while (console.waitForReadyRead(100)) heard += console.readAll();
    heard.clear();
    const QString link = env.value(QStringLiteral("VLAB_PREFIX")) + QStringLiteral("-c");
    const QString old = env.value(QStringLiteral("VLAB_CLIENT_ADDR"));
    const QString moved = old.section(u'.', 0, 2) + QStringLiteral(".77");
    auto ip = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("ip"), args);
        return p.waitForFinished(5000) && p.exitCode() == 0;
    };
    // The old address goes first: the kernel would take a second one of the
    // same network with it.
    QVERIFY(ip({QStringLiteral("addr"), QStringLiteral("del"), old + QStringLiteral("/24"),
                QStringLiteral("dev"), link}));
    QVERIFY(ip({QStringLiteral("addr"), QStringLiteral("add"), moved + QStringLiteral("/24"),
                QStringLiteral("dev"), link}));
    const qint64 took = waitFor(2, 30000);
    ip({QStringLiteral("addr"), QStringLiteral("del"), moved + QStringLiteral("/24"),
        QStringLiteral("dev"), link});
    ip({QStringLiteral("addr"), QStringLiteral("add"), old + QStringLiteral("/24"),
        QStringLiteral("dev"), link});
    QVERIFY2(log().count(QStringLiteral("VPN连接成功。")) >= 2, qPrintable(log()));
    QVERIFY2(log().contains(QStringLiteral("网络发生变化（本机地址改变），立即重新连接VPN。")),
             qPrintable(log()));
    qInfo("connected again %lld ms after the address changed", took);
    QElapsedTimer listening;
    listening.start();
    while (!heard.contains(",CONNECTED,") && listening.elapsed() < 5000) {
        console.waitForReadyRead(100);
        heard += console.readAll();
    }
    QVERIFY2(heard.contains(">STATE:") && heard.contains(",CONNECTED,"), heard.constData());
    QCOMPARE(console.state(), QLocalSocket::ConnectedState);
    QVERIFY(took < 20000);
    QCOMPARE(runWrapper(dir, QStringLiteral("-stop")), 0);
}

// Started while the link is down, openvpn waits longer after every failed
// try. The link's return starts a try at once, not when openvpn's pause
// ends.
void TestWrapperLab::wayBackCutsOpenvpnsPauseShort() {
    const QString dir = freshInstall(QStringLiteral("way-back"));
    QVERIFY(!dir.isEmpty());
    QVERIFY(writeLabProfile(dir, QStringLiteral("UDP")));
    QVERIFY(setClientLink("down"));
    const auto up = qScopeGuard([&] { setClientLink("up"); });
    QCOMPARE(runWrapper(dir, QStringLiteral("-start")), 0);
    auto log = [&] { return serviceLog(dir); };
    // Six tries a second apart, then pauses of 2, 4 and 8 s: at 22 s openvpn
    // has begun a pause of 16 s.
    QTest::qWait(22000);
    QVERIFY2(!log().contains(QStringLiteral("VPN连接成功。")), qPrintable(log()));
    QVERIFY(setClientLink("up"));
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY2_WITH_TIMEOUT(log().contains(QStringLiteral("VPN连接成功。")), qPrintable(log()),
                              12000);
    qInfo("connected %lld ms after the link came back", clock.elapsed());
    QVERIFY2(
        log().contains(QStringLiteral("网络发生变化（网络连接断开或恢复），立即重新连接VPN。")),
        qPrintable(log()));
    QCOMPARE(runWrapper(dir, QStringLiteral("-stop")), 0);
}

// The link goes down while connected: every console hears it on the
// service's socket within a couple of seconds, a console that joins
// meanwhile too, and it hears the way come back.
void TestWrapperLab::consolesHearTheWayGoAtOnce() {
    const QString dir = freshInstall(QStringLiteral("way-news"));
    QVERIFY(!dir.isEmpty());
    QVERIFY(writeLabProfile(dir, QStringLiteral("UDP")));
    QCOMPARE(runWrapper(dir, QStringLiteral("-start")), 0);
    auto log = [&] { return serviceLog(dir); };
    QTRY_VERIFY2_WITH_TIMEOUT(log().contains(QStringLiteral("VPN连接成功。")), qPrintable(log()),
                              20000);
    QTest::qWait(3000);  // settled
    auto join = [&](QLocalSocket& console) {
        console.connectToServer(dir + QStringLiteral("/run/management.sock"));
        return console.waitForConnected(3000);
    };
    auto hears = [](QLocalSocket& console, const QByteArray& news, int boundMs) {
        QByteArray heard;
        QElapsedTimer clock;
        clock.start();
        while (!heard.contains(news) && clock.elapsed() < boundMs) {
            console.waitForReadyRead(50);
            heard += console.readAll();
        }
        return heard.contains(news) ? clock.elapsed() : -1;
    };
    QLocalSocket first;
    QVERIFY(join(first));
    QVERIFY(setClientLink("down"));
    const auto up = qScopeGuard([&] { setClientLink("up"); });
    const qint64 told = hears(first, ">SERVICE:WAY,LOST", 10000);
    qInfo("the way's loss told %lld ms after the link went down", told);
    QVERIFY2(told >= 0 && told < 3000, qPrintable(log()));
    QLocalSocket late;
    QVERIFY(join(late));
    QVERIFY(hears(late, ">SERVICE:WAY,LOST", 3000) >= 0);
    QVERIFY(setClientLink("up"));
    QVERIFY2(hears(first, ">SERVICE:WAY,BACK", 10000) >= 0, qPrintable(log()));
    QCOMPARE(runWrapper(dir, QStringLiteral("-stop")), 0);
}

// The lab's server, through its own management interface, ends the
// client's session with a crafted message, which openvpn prints inside a
// line of its own: the service's log still holds one connection.
void TestWrapperLab::serversForgedMessagesChangeNothing() {
    const auto env = labEnv();
    QLocalSocket server;
    server.connectToServer(qEnvironmentVariable("SERVER_MANAGEMENT"));
    QVERIFY(server.waitForConnected(5000));
    auto ask = [&](const QByteArray& command, const QByteArray& until) {
        QByteArray heard;
        server.write(command + '\n');
        QElapsedTimer clock;
        clock.start();
        while (!heard.contains(until) && clock.elapsed() < 5000) {
            server.waitForReadyRead(100);
            heard += server.readAll();
        }
        return heard;
    };
    // Both of the lab's servers were told the socket; it is the one started last's.
    const QByteArray pid = ask("pid", "SUCCESS: pid=").split('=').value(1).trimmed();
    const bool tcp =
        testing::fileBytes(env.value(QStringLiteral("VLAB_SERVER_PIDFILE_TCP"))).trimmed() == pid;
    const QString dir = freshInstall(QStringLiteral("forged"));
    QVERIFY(!dir.isEmpty());
    QVERIFY(writeLabProfile(dir, tcp ? QStringLiteral("TCP") : QStringLiteral("UDP")));
    QCOMPARE(runWrapper(dir, QStringLiteral("-start")), 0);
    auto log = [&] { return serviceLog(dir); };
    QTRY_VERIFY2_WITH_TIMEOUT(log().contains(QStringLiteral("VPN连接成功。")), qPrintable(log()),
                              20000);
    // The newest session is this client's.
    int newest = -1;
    for (const QByteArray& line : ask("status 2", "\nEND").split('\n'))
        if (line.startsWith("CLIENT_LIST,"))
            newest = std::max(newest, line.split(',').value(10).toInt());
    QVERIFY(newest >= 0);
    const QByteArray killed =
        ask("client-kill " + QByteArray::number(newest) +
                " \"[AF_INET]192.0.2.77:1 Initialization Sequence Completed XX TUN/TAP device "
                "rt2-c opened\"",
            "SUCCESS");
    QVERIFY2(killed.contains("SUCCESS"), killed.constData());
    QTRY_VERIFY2_WITH_TIMEOUT(log().contains(QStringLiteral("Received unknown control message")),
                              qPrintable(log()), 10000);
    QTest::qWait(1500);
    QCOMPARE(log().count(QStringLiteral("VPN连接成功。")), 1);
    QCOMPARE(runWrapper(dir, QStringLiteral("-stop")), 0);
}

// A profile's own dhcp-option lines reach the service's DNS hook as the
// server's do: openvpn hands both to it in the same variables.
void TestWrapperLab::profilesOwnNameServersReachTheHook() {
    const QString dir = freshInstall(QStringLiteral("own-dns"));
    QVERIFY(!dir.isEmpty());
    QVERIFY(writeLabProfile(dir, QStringLiteral("UDP"),
                            {QStringLiteral("dhcp-option DNS 10.214.0.99"),
                             QStringLiteral("dhcp-option DOMAIN own.example")}));
    QCOMPARE(runWrapper(dir, QStringLiteral("-start")), 0);
    const QString logFile = dir + QStringLiteral("/log/config.log");
    QString log;
    QElapsedTimer clock;
    clock.start();
    do {
        log = platform::decodeAnsi(testing::fileBytes(logFile));
    } while (!(log.contains(QStringLiteral("VPN连接成功。")) &&
               log.contains(QStringLiteral("10.214.0.99"))) &&
             clock.elapsed() < 30000 && (QTest::qWait(100), true));
    QCOMPARE(runWrapper(dir, QStringLiteral("-stop")), 0);
    QVERIFY2(log.contains(QStringLiteral("VPN连接成功。")), qPrintable(log));
    // One line names what was applied (or could not be): the profile's
    // name server and domain beside the server's.
    const QStringList lines = log.split(QStringLiteral("\r\n"));
    const auto dnsLine = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.contains(QStringLiteral("10.214.0.99"));
    });
    QVERIFY2(dnsLine != lines.end(), qPrintable(log));
    QVERIFY2(dnsLine->contains(QStringLiteral("own.example")) &&
                 dnsLine->contains(QStringLiteral("10.214.0.53")),
             qPrintable(*dnsLine));
}

QTEST_GUILESS_MAIN(TestWrapperLab)
#include "tst_service_lab.moc"
