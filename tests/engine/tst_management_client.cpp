/*
 * Tests the management client, which connects to the tunnel engine's local socket, splits what it
 * reads into lines, tracks the tunnel's state and sends credentials back. Most tests use a fake
 * engine listening in a temporary folder. The fixture starts that engine and the client, then
 * waits until the client has written its first three commands. After that, tests send engine lines
 * and check the client's details and signals through the shell's texts. Other tests cover the line
 * splitter alone, the rule for which peers count as the service, and, when openvpn is installed, a
 * real openvpn process.
 */
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "engine/management_client.h"
#include "platform/line_socket.h"
#include "shell/tunnel_texts.h"
#include "support/fake_engine.h"
#include "support/recorders.h"

using engine::ManagementClient;
using engine::management::TunnelState;

namespace {

// The text shown whenever the client knows nothing about the tunnel, whether never connected or
// just reconnected.
const QString kNotConnected = QStringLiteral("未连接");

// A build tree's: no package user, the service runs as the console's user.
const engine::ServicePeers kBuildTree{::getuid(), std::nullopt, std::nullopt};

// Member order matters. The folder exists before the fake engine takes a socket path inside it,
// and the client is built from the engine's path last. The 100 ms retry keeps the reconnect tests
// well inside their timeouts.
struct Fixture {
    Fixture() : server(dir.filePath(QStringLiteral("run/management.sock"))) {
        QDir(dir.path()).mkpath(QStringLiteral("run"));
        client.setRetryInterval(std::chrono::milliseconds(100));
        client.setServicePeers(kBuildTree);
    }
    // Listens, starts the client and waits until it has asked for the state.
    bool connectBoth() {
        if (!server.listen()) return false;
        client.start();
        // The three lines are the commands in kFirstCommands. Seeing them means the client both
        // connected and asked for the state, not merely opened the socket.
        return QTest::qWaitFor([this] { return server.lines().size() >= 3; }, 5000);
    }
    QTemporaryDir dir;
    testing::FakeEngine server;
    ManagementClient client{server.path};
};

// The client writes these on every connection, in this order: real-time state on, a one-off state
// query, and byte counts at an interval of 5.
const QList<QByteArray> kFirstCommands = {"state on", "state", "bytecount 5"};

// A real openvpn that asks for the account over its management socket and
// then tries a server that is not there.
struct RealEngine {
    RealEngine() : socket(dir.filePath(QStringLiteral("run/management.sock"))) {}
    // The process is killed and reaped in the body, before the members, including the temporary
    // folder, are destroyed. openvpn therefore never outlives the files it was started on.
    ~RealEngine() {
        process.kill();
        process.waitForFinished();
    }
    // Tests needing the real engine skip when this binary is missing.
    static bool available() { return QFile::exists(kOpenvpn); }
    bool start() {
        QDir(dir.path()).mkpath(QStringLiteral("run"));
        // Any certificate will do: openvpn only loads it before connecting.
        QFile ca(dir.filePath(QStringLiteral("ca.crt")));
        if (!ca.open(QIODevice::WriteOnly)) return false;
        ca.write(
            "-----BEGIN CERTIFICATE-----\n"
            "MIIBhTCCASugAwIBAgIUCl4FtfW9aZElpNbkwDclvzXMTv0wCgYIKoZIzj0EAwIw\n"
            "FzEVMBMGA1UEAwwMY29uc29sZS10ZXN0MCAXDTI2MTIxMzAwMTc1OFoYDzIxMjYx\n"
            "MTE5MDAxNzU4WjAXMRUwEwYDVQQDDAxjb25zb2xlLXRlc3QwWTATBgcqhkjOPQIB\n"
            "BggqhkjOPQMBBwNCAAT0D78P+UIuYYWi5sgdQ+p5zarDaaiBwkym97D+jlGXcMec\n"
            "x0+x6k4OcaUuNGK3lAMzTKINFMpb9dfJw5bDDqPXo1MwUTAdBgNVHQ4EFgQU2M6T\n"
            "LSlUN9mESM4n1NnThxoIkzowHwYDVR0jBBgwFoAU2M6TLSlUN9mESM4n1NnThxoI\n"
            "kzowDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiBI2X6CsScXX4bc\n"
            "hvS2KDiyg0fyjw1aRq003MbqkyUfUwIhAOedgSATK1CSSr1zOwmVGXMgjirv6tK9\n"
            "LZR0QhvO5W0R\n"
            "-----END CERTIFICATE-----\n");
        ca.close();
        QFile config(dir.filePath(QStringLiteral("config.ovpn")));
        if (!config.open(QIODevice::WriteOnly)) return false;
        // auth-user-pass with no file, together with --management-query-passwords below, makes
        // openvpn ask for the account over the management socket.
        config.write(
            "client\r\ndev tun\r\nproto udp\r\nremote 127.0.0.1 9\r\nnobind\r\n"
            "ca ca.crt\r\nverb 1\r\nauth-user-pass\r\n");
        config.close();
        // Merged channels let said() return openvpn's output and errors together for a failure
        // message.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(kOpenvpn,
                      {QStringLiteral("--cd"), dir.path(), QStringLiteral("--config"),
                       QStringLiteral("config.ovpn"), QStringLiteral("--management"), socket,
                       QStringLiteral("unix"), QStringLiteral("--management-query-passwords"),
                       QStringLiteral("--suppress-timestamps")});
        // Only the process start is awaited. The socket appears later, and the client must find it
        // by itself.
        return process.waitForStarted();
    }
    QString said() { return QString::fromLocal8Bit(process.readAll()); }

    static inline const QString kOpenvpn = QStringLiteral("/usr/sbin/openvpn");
    QTemporaryDir dir;
    QString socket;
    QProcess process;
};

}  // namespace

class TestManagementClient final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitsLines_data();
    void splitsLines();
    void asksForTheStateOnConnect();
    void followsAStateSequence();
    void connectsWhenTheSocketAppears();
    void connectsWhenTheFolderAppearsLater();
    void reconnectsAfterTheEngineComesBack();
    void serverClosingMidLineLeavesNoState();
    void survivesOversizedLinesAndGarbage();
    void answersPasswordRequests();
    void takesOnlyTheServiceForTheService_data();
    void takesOnlyTheServiceForTheService();
    void tellsNothingToAnyoneElse_data();
    void tellsNothingToAnyoneElse();
    void loginFailureOutlivesTheConnection();
    void releasesAHold();
    void stopEndsEverything();
    void listsTheAppliedNameServers();
    void realOpenvpn();
};

// Each row feeds chunks one by one and lists the complete lines that must come out. A partial last
// line, such as the "c" in the first row, is held back and never emitted.
void TestManagementClient::splitsLines_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("lines");
    using L = QList<QByteArray>;
    // The splitter in these rows keeps lines of at most 8 bytes.
    QTest::newRow("lf and crlf") << L{"a\nb\r\nc"} << L{"a", "b"};
    // A CR at the end of one chunk still pairs with the LF that opens the next.
    QTest::newRow("split across chunks") << L{"ab", "c\r", "\nd", "\n"} << L{"abc", "d"};
    QTest::newRow("empty lines") << L{"\n\r\n"} << L{"", ""};
    // Only the CR directly before the LF is stripped, so "a\r\r\n" yields "a\r".
    QTest::newRow("only the last cr goes") << L{"a\r\r\n"} << L{"a\r"};
    QTest::newRow("longest line") << L{"12345678\n"} << L{"12345678"};
    QTest::newRow("longest line with cr") << L{"12345678\r\n"} << L{"12345678"};
    // The 9-byte line exceeds the limit and is dropped up to its LF. The line after it comes
    // through whole.
    QTest::newRow("too long") << L{"123456789\nok\n"} << L{"ok"};
    QTest::newRow("too long across chunks") << L{"12345", "67890", "abcdef", "gh\nok\n"} << L{"ok"};
    // A chunk holding only the LF ends the dropped line, so "x" starts fresh.
    QTest::newRow("too long, then a chunk ending the line")
        << L{"123456789", "\n", "x\n"} << L{"x"};
}

void TestManagementClient::splitsLines() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, lines);
    platform::LineSplitter splitter(8);
    QList<QByteArray> got;
    for (const QByteArray& chunk : chunks) {
        splitter.feed(chunk, [&](const QByteArray& line) {
            got << line;
            return true;
        });
        // Nine bytes is the most that may be held: an 8-byte line plus a CR still waiting to see
        // whether an LF follows, as in "12345678\r\n".
        QVERIFY(splitter.buffered() <= 9);
    }
    QCOMPARE(got, lines);
}

void TestManagementClient::asksForTheStateOnConnect() {
    Fixture f;
    QVERIFY(f.connectBoth());
    QCOMPARE(f.server.lines(), kFirstCommands);
    // The client counts as connected as soon as the socket is up, before any state is known.
    QVERIFY(f.client.isConnected());
    // Connected to the socket, but nothing is known about the tunnel yet.
    QCOMPARE(shell::stateText(f.client.details()), kNotConnected);
}

void TestManagementClient::followsAStateSequence() {
    Fixture f;
    QVERIFY(f.connectBoth());
    QSignalSpy changed(&f.client, &ManagementClient::stateChanged);
    QStringList texts;
    QObject::connect(&f.client, &ManagementClient::stateChanged, &f.client,
                     [&] { texts << shell::stateText(f.client.details()); });
    // As openvpn answers an engine that is already on its way.
    f.server.send(
        "SUCCESS: real-time state notification set to ON\r\n"
        "1797120420,WAIT,,,,,,\r\n"
        "END\r\n"
        "SUCCESS: bytecount interval changed\r\n"
        ">STATE:1797120420,AUTH,,,,,,\r\n"
        ">STATE:1797120420,ASSIGN_IP,,10.214.0.2,,,,\r\n"
        ">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\r\n"
        ">BYTECOUNT:2063,1017\r\n");
    // The byte count is the last line sent, so waiting on it ensures every earlier line has been
    // handled.
    QTRY_COMPARE(f.client.details().bytesIn, 2063u);
    // WAIT, AUTH and ASSIGN_IP all read as connecting, so the signal fires once for them and once
    // more for CONNECTED: two texts, not four.
    QCOMPARE(texts,
             (QStringList{QStringLiteral("正在连接..."), QStringLiteral("已连接：10.214.0.2")}));
    QCOMPARE(shell::colourOf(f.client.state()), shell::StateColour::Green);
    QVERIFY(shell::toolTipText(f.client.details()).contains(QStringLiteral("10.213.0.1:1194")));

    f.server.send(">STATE:1797120424,RECONNECTING,SIGUSR1,,,,,\r\n");
    QTRY_COMPARE(shell::stateText(f.client.details()), QStringLiteral("正在重新连接..."));
    f.server.send(">STATE:1797120427,EXITING,SIGTERM,,,,,\r\n");
    QTRY_COMPARE(shell::stateText(f.client.details()), QStringLiteral("已断开"));
    // Four changes in all: connecting, connected, reconnecting and disconnected.
    QCOMPARE(changed.size(), 4);
}

void TestManagementClient::connectsWhenTheSocketAppears() {
    Fixture f;
    // Only the folder watch can find the socket this fast.
    f.client.setRetryInterval(std::chrono::hours(1));
    f.client.start();
    // The 50 ms lets the client fail its first attempt while no socket exists yet.
    QTest::qWait(50);
    QVERIFY(!f.client.isConnected());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(f.server.listen());
    // The retry would take an hour: anything that connects is the watch.
    QTRY_COMPARE_WITH_TIMEOUT(f.server.lines(), kFirstCommands, 10000);
    qInfo("connected %lld ms after the socket appeared", qint64(timer.elapsed()));
}

// There is no fixture here, because the run folder must not exist when the client starts. The
// client has to notice the folder first and the socket inside it second.
void TestManagementClient::connectsWhenTheFolderAppearsLater() {
    QTemporaryDir dir;
    testing::FakeEngine server(dir.filePath(QStringLiteral("run/management.sock")));
    ManagementClient client(server.path);
    client.setRetryInterval(std::chrono::milliseconds(100));
    client.start();
    // 150 ms covers at least one 100 ms retry with the folder still missing.
    QTest::qWait(150);
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("run")));
    QVERIFY(server.listen());
    QTRY_COMPARE_WITH_TIMEOUT(server.lines(), kFirstCommands, 3000);
}

void TestManagementClient::reconnectsAfterTheEngineComesBack() {
    Fixture f;
    QVERIFY(f.connectBoth());
    f.server.send(">STATE:1,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\n");
    QTRY_COMPARE(f.client.state(), TunnelState::Connected);

    QSignalSpy changed(&f.client, &ManagementClient::stateChanged);
    // Stopping the fake engine closes the connection. The client must forget the tunnel and say so
    // through stateChanged.
    f.server.stop();
    QVERIFY(changed.wait(1000));
    QCOMPARE(shell::stateText(f.client.details()), kNotConnected);
    QVERIFY(!f.client.isConnected());

    QVERIFY(f.server.listen());
    // A reconnect sends the same three first commands again.
    QTRY_COMPARE_WITH_TIMEOUT(f.server.lines(), kFirstCommands, 3000);
    // A stale answer of the old engine does not come back: nothing is known yet.
    QCOMPARE(shell::stateText(f.client.details()), kNotConnected);
    f.server.send(">STATE:2,WAIT,,,,,,\n");
    QTRY_COMPARE(shell::stateText(f.client.details()), QStringLiteral("正在连接..."));
}

void TestManagementClient::serverClosingMidLineLeavesNoState() {
    Fixture f;
    QVERIFY(f.connectBoth());
    // The second state line has no LF, so it is still buffered when the engine stops.
    f.server.send(">STATE:1,WAIT,,,,,,\n>STATE:2,CONNECTED,SUCCESS,10.214.0.2");
    QTRY_COMPARE(shell::stateText(f.client.details()), QStringLiteral("正在连接..."));
    f.server.stop();
    QTRY_VERIFY(!f.client.isConnected());
    QCOMPARE(shell::stateText(f.client.details()), kNotConnected);
    // The half line is not finished by the next connection's first bytes.
    QVERIFY(f.server.listen());
    QTRY_COMPARE_WITH_TIMEOUT(f.server.lines(), kFirstCommands, 3000);
    f.server.send(",,,,\n");
    // The wait gives a wrongly joined line time to be handled before the state is checked.
    QTest::qWait(100);
    QCOMPARE(shell::stateText(f.client.details()), kNotConnected);
}

void TestManagementClient::survivesOversizedLinesAndGarbage() {
    Fixture f;
    QVERIFY(f.connectBoth());
    // A state line padded past 1 MiB is dropped whole, even though it starts
    // like a good one; the next line still counts.
    QByteArray huge = ">STATE:1,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,";
    // kMaxLine commas on top of the already long prefix push the line past the limit.
    huge += QByteArray(platform::LineSplitter::kMaxLine, ',');
    f.server.send(huge + "\n");
    QByteArray garbage;
    // 7919 is odd, so every 256 steps produce each byte value once, and the 4096 bytes hold each
    // value 16 times.
    for (int i = 0; i < 4096; ++i) garbage += char((i * 7919) % 256);
    f.server.send(garbage + "\n\0\0\r\r\n>STATE:\xff\xfe,CONNECTED\n>>>>\n,,,,\n");
    // After all that noise, this well-formed line must still be taken, which shows the client kept
    // reading.
    f.server.send(">STATE:3,WAIT,,,,,,\n");
    QTRY_COMPARE(shell::stateText(f.client.details()), QStringLiteral("正在连接..."));
    QVERIFY(f.client.isConnected());
}

void TestManagementClient::answersPasswordRequests() {
    Fixture f;
    QVERIFY(f.connectBoth());
    QSignalSpy asked(&f.client, &ManagementClient::passwordRequested);
    QSignalSpy failed(&f.client, &ManagementClient::authFailed);
    f.server.send(">PASSWORD:Need 'Auth' username/password\r\n");
    QVERIFY(asked.wait(2000));
    QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("Auth"));
    QVERIFY(f.client.passwordRequestWantsUsername());

    // A password holding a line feed would end the command early. The send is refused and nothing
    // is written, which the later count of five lines confirms.
    QVERIFY(!f.client.sendAccount(QStringLiteral("alice"), QStringLiteral("pass\nstate off")));
    QVERIFY(f.client.sendAccount(QStringLiteral("张 三"), QStringLiteral("a \"b\\")));
    // Five lines: the three first commands plus one username line and one password line.
    QTRY_COMPARE(f.server.lines().size(), 5);
    // The user name goes out in GBK, and the quote and backslashes in the password are each
    // escaped with a backslash.
    QCOMPARE(f.server.lines().mid(3), (QList<QByteArray>{"username \"Auth\" \"\xd5\xc5 \xc8\xfd\"",
                                                         "password \"Auth\" \"a \\\"b\\\\\""}));

    f.server.send(
        ">PASSWORD:Verification Failed: 'Auth'\r\n"
        ">STATE:1797120412,EXITING,auth-failure,,,,,\r\n");
    // The PASSWORD line and the auth-failure EXITING report the same refusal, yet authFailed fires
    // once.
    QVERIFY(failed.wait(2000));
    QTRY_COMPARE(shell::stateText(f.client.details()), QStringLiteral("登录失败：帐号或密码错误"));
    QCOMPARE(shell::colourOf(f.client.state()), shell::StateColour::Red);
    QCOMPARE(failed.size(), 1);

    f.server.send(">PASSWORD:Need 'Private Key' password\r\n");
    QVERIFY(asked.wait(2000));
    QCOMPARE(asked.at(1).at(0).toString(), QStringLiteral("Private Key"));
    // The private-key request wants no user name, so only a password is sent. It becomes the sixth
    // line.
    QVERIFY(!f.client.passwordRequestWantsUsername());
    QVERIFY(f.client.sendPassword(QStringLiteral("Private Key"), QStringLiteral("k")));
    QTRY_COMPARE(f.server.lines().value(5), QByteArray("password \"Private Key\" \"k\""));
}

// Root and the package user always pass, and openvpn's own user and other operators never do. The
// console's own user passes only when there is no package user.
void TestManagementClient::takesOnlyTheServiceForTheService_data() {
    QTest::addColumn<uint>("peer");
    QTest::addColumn<uint>("console");      // who runs the console
    QTest::addColumn<bool>("packageUser");  // the package made <deliverable>-openvpn (uid 900)
    QTest::addColumn<bool>("accepted");
    // Openvpn's own user is 901, another operator 1001.
    QTest::newRow("root, package") << 0U << 1000U << true << true;
    QTest::newRow("root, build tree") << 0U << 1000U << false << true;
    QTest::newRow("service user") << 900U << 1000U << true << true;
    QTest::newRow("openvpn's user") << 901U << 1000U << true << false;
    QTest::newRow("openvpn's user, build tree") << 901U << 1000U << false << false;
    // Even when openvpn's user runs the console, being the tunnel user excludes it.
    QTest::newRow("openvpn's user running the console") << 901U << 901U << false << false;
    QTest::newRow("another operator") << 1001U << 1000U << true << false;
    QTest::newRow("another operator, build tree") << 1001U << 1000U << false << false;
    QTest::newRow("own user, package") << 1000U << 1000U << true << false;
    QTest::newRow("own user, build tree") << 1000U << 1000U << false << true;
}

void TestManagementClient::takesOnlyTheServiceForTheService() {
    QFETCH(uint, peer);
    QFETCH(uint, console);
    QFETCH(bool, packageUser);
    QFETCH(bool, accepted);
    // The tunnel user is 901 in every row. The package user 900 exists only when packageUser is
    // set.
    const engine::ServicePeers peers{
        uid_t(console), packageUser ? std::optional<uid_t>(900) : std::nullopt, uid_t(901)};
    QCOMPARE(engine::isServicePeer(uid_t(peer), peers), accepted);
}

void TestManagementClient::tellsNothingToAnyoneElse_data() {
    // Who the client takes for the service; the fake engine runs as this
    // test's user.
    QTest::addColumn<bool>("peersSet");
    QTest::addColumn<bool>("engineIsTunnelUser");
    QTest::addColumn<bool>("told");
    QTest::newRow("build tree") << true << false << true;
    QTest::newRow("openvpn's user on the socket") << true << true << false;
    QTest::newRow("service's user not yet known") << false << false << false;
}

void TestManagementClient::tellsNothingToAnyoneElse() {
    QFETCH(bool, peersSet);
    QFETCH(bool, engineIsTunnelUser);
    QFETCH(bool, told);
    QTemporaryDir dir;
    testing::FakeEngine server(dir.filePath(QStringLiteral("run/management.sock")));
    ManagementClient client(server.path);
    if (peersSet) {
        engine::ServicePeers peers = kBuildTree;
        // Marking this test's own uid as the tunnel user makes the fake engine look like openvpn's
        // user, which the client refuses.
        if (engineIsTunnelUser) peers.tunnel = ::getuid();
        client.setServicePeers(peers);
    }
    QVERIFY(server.listen());
    client.start();
    QVERIFY(QTest::qWaitFor([&] { return server.lines().size() >= 3; }, 5000));
    // A CRV1 refusal followed by a request leaves the client with a question of Dynamic kind, so
    // each of the three sends has something to answer.
    server.send(
        ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R:st1:YWxpY2U=:Code']\r\n"
        ">PASSWORD:Need 'Auth' username/password\r\n");
    QTRY_COMPARE(client.question().kind, ManagementClient::Question::Kind::Dynamic);
    std::vector<platform::Result<void>> results;
    results.push_back(client.sendAccount(QStringLiteral("alice"), QStringLiteral("s3cret")));
    results.push_back(client.sendChallengeResponse(QStringLiteral("123456")));
    results.push_back(client.sendPassword(QStringLiteral("Private Key"), QStringLiteral("k")));
    // All three sends share one outcome: each passes, or each is refused with the not-the-service
    // hint.
    for (const auto& result : results) {
        QCOMPARE(result.ok(), told);
        if (!told) {
            QCOMPARE(result.why(), platform::Failure::Refused);
            QCOMPARE(result.error().hint, engine::kNotTheService.toString());
        }
    }
    QTest::qWait(100);
    // When told, five lines follow the first three. The account takes two and the key password
    // one, so the challenge answer takes the remaining two.
    QCOMPARE(server.lines().size(), told ? 3 + 5 : 3);
    // Refusing to answer does not drop the connection.
    QVERIFY(client.isConnected());
}

// openvpn ends right after a failed login: the failure stays what the
// operator reads until the engine is stopped or a new connection reports.
void TestManagementClient::loginFailureOutlivesTheConnection() {
    Fixture f;
    QVERIFY(f.connectBoth());
    f.server.send(">PASSWORD:Verification Failed: 'Auth'\r\n");
    QTRY_COMPARE(shell::stateText(f.client.details()), QStringLiteral("登录失败：帐号或密码错误"));
    f.server.stop();
    QTRY_VERIFY(!f.client.isConnected());
    // The failure survives the disconnect instead of reverting to not connected.
    QCOMPARE(shell::stateText(f.client.details()), QStringLiteral("登录失败：帐号或密码错误"));
    QVERIFY(f.server.listen());
    QTRY_VERIFY_WITH_TIMEOUT(f.client.isConnected(), 5000);
    f.server.send(">STATE:1797120412,CONNECTING,,,,,,\r\n");
    QTRY_COMPARE(shell::stateText(f.client.details()), QStringLiteral("正在连接..."));
    // A stop clears the text even after a newer state.
    f.client.stop();
    QCOMPARE(shell::stateText(f.client.details()), kNotConnected);
}

void TestManagementClient::releasesAHold() {
    Fixture f;
    QVERIFY(f.connectBoth());
    f.server.send(">HOLD:Waiting for hold release:0\r\n");
    // The client answers a hold with "hold release" as its fourth line.
    QTRY_COMPARE(f.server.lines().value(3), QByteArray("hold release"));
}

void TestManagementClient::stopEndsEverything() {
    Fixture f;
    QVERIFY(f.connectBoth());
    f.server.send(">STATE:1,CONNECTED,SUCCESS,10.214.0.2,,,,\n");
    QTRY_COMPARE(f.client.state(), TunnelState::Connected);
    f.client.stop();
    QCOMPARE(shell::stateText(f.client.details()), kNotConnected);
    // The client must have closed its side, so the engine holds no connected peer.
    QTRY_VERIFY(!f.server.peer || f.server.peer->state() == QLocalSocket::UnconnectedState);
    // With retries every 100 ms, three intervals give a restarted client time to show up.
    QTest::qWait(300);  // three retry intervals
    QVERIFY(!f.client.isConnected());
    QVERIFY(f.server.server.hasPendingConnections() == false);
    // After stop, sends fail.
    QVERIFY(!f.client.sendAccount(QStringLiteral("a"), QStringLiteral("b")));
}

// The real engine: openvpn asks for the account over the socket, tries an
// unreachable server (no tunnel device is opened before a server answers) and
// is killed. Needs /usr/sbin/openvpn only.
// The service's hook keeps what it applied beside the socket; the console
// reads it when openvpn reports the connection.
void TestManagementClient::listsTheAppliedNameServers() {
    Fixture f;
    const QString record = f.dir.filePath(QStringLiteral("run/dns.txt"));
    // Only the nameserver lines become the list. The dev, via and domain lines are not listed.
    testing::writeBytes(record,
                        "dev tap0\r\nvia systemd-resolved\r\nnameserver 10.214.0.53\r\n"
                        "nameserver 10.214.0.54\r\ndomain lab.example\r\n");
    QVERIFY(f.connectBoth());
    f.server.send(">STATE:1,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\n");
    const QStringList servers{QStringLiteral("10.214.0.53"), QStringLiteral("10.214.0.54")};
    QTRY_COMPARE(f.client.details().nameServers, servers);
    QVERIFY2(shell::toolTipText(f.client.details())
                 .contains(QStringLiteral("DNS服务器：10.214.0.53, 10.214.0.54")),
             qPrintable(shell::toolTipText(f.client.details())));
    // A restart clears the list along with the other connection details.
    f.server.send(">STATE:2,RECONNECTING,SIGUSR1,,,,,\n");
    QTRY_COMPARE(f.client.state(), TunnelState::Reconnecting);
    QVERIFY(f.client.details().nameServers.isEmpty());
    // Connected again without a record (nothing was applied): none listed.
    QFile::remove(record);
    f.server.send(">STATE:3,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\n");
    QTRY_COMPARE(f.client.state(), TunnelState::Connected);
    QVERIFY(f.client.details().nameServers.isEmpty());
    QVERIFY(!shell::toolTipText(f.client.details()).contains(QStringLiteral("DNS")));
}

void TestManagementClient::realOpenvpn() {
    if (!RealEngine::available()) QSKIP("openvpn is not installed");
    RealEngine real;
    const QString socket = real.socket;
    ManagementClient client(socket);
    QStringList engineStates;
    // value() returns an empty string for index -1, so a non-empty first state is always recorded,
    // and later ones only when they differ from the last.
    QObject::connect(&client, &ManagementClient::detailsChanged, &client, [&] {
        if (engineStates.value(engineStates.size() - 1) != client.details().engineState)
            engineStates << client.details().engineState;
    });
    QSignalSpy asked(&client, &ManagementClient::passwordRequested);
    client.setServicePeers(kBuildTree);
    // The client starts first and must pick up the socket once openvpn creates it.
    client.start();  // before the engine, as at the console's start

    QVERIFY(real.start());
    // On a timeout, openvpn's own output goes into the failure message.
    if (!asked.wait(10000))
        QFAIL(qPrintable(QStringLiteral("no password request; openvpn said:\n") + real.said()));
    QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("Auth"));
    QTRY_COMPARE(shell::stateText(client.details()), QStringLiteral("正在连接..."));
    // openvpn reports CONNECTING while it waits for the account, and that reads as connecting.
    QCOMPARE(engineStates.value(engineStates.size() - 1), QStringLiteral("CONNECTING"));

    // The quote, backslash and blank test the escaping against openvpn's own parser. Reaching WAIT
    // shows the command was taken.
    QVERIFY(client.sendAccount(QStringLiteral("alice"), QStringLiteral("s3 \"c\\ret")));
    QTRY_COMPARE_WITH_TIMEOUT(client.details().engineState, QStringLiteral("WAIT"), 10000);
    QCOMPARE(shell::stateText(client.details()), QStringLiteral("正在连接..."));

    QSignalSpy changed(&client, &ManagementClient::stateChanged);
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(real.process.processId()), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(shell::stateText(client.details()), kNotConnected, 5000);
    qInfo("state after the kill: %lld ms", qint64(timer.elapsed()));
}

QTEST_GUILESS_MAIN(TestManagementClient)
#include "tst_management_client.moc"
