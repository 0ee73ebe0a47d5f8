#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <optional>

#include "management_hub.h"
#include "management_relay.h"
#include "platform/accounts.h"
#include "support/fake_line_server.h"

using service::management::Relay;

namespace {

// Plays a script against the relay and renders what it decided, one line
// per step:
//   "o> CMD"   the owner sent CMD to openvpn
//   "N> CMD"   console N sent CMD: "forward", "flood" or the refusal
//   "N+"       console N joined: the lines it is sent first
//   "N-"       console N left
//   "< LINE"   openvpn sent LINE: the consoles it goes to
//   "reset"    openvpn's connection ended
QString verdict(const Relay::Command& command) {
    if (command.verdict == Relay::Verdict::Forward) return QStringLiteral("forward");
    if (command.verdict == Relay::Verdict::Flood) return QStringLiteral("flood");
    return QString::fromUtf8(command.line);
}

QString play(const QString& script) {
    Relay relay;
    QStringList out;
    for (const QString& step : script.split(u'\n')) {
        const QByteArray rest = step.mid(3).toUtf8();
        if (step.startsWith(u"o> ")) {
            relay.ownerSent(rest);
        } else if (step.startsWith(u"< ")) {
            QStringList to;
            for (const Relay::Peer peer : relay.route(step.mid(2).toUtf8()))
                to << QString::number(peer);
            out << QStringLiteral("to ") +
                       (to.isEmpty() ? QStringLiteral("nobody") : to.join(u','));
        } else if (step == u"reset") {
            relay.reset();
        } else if (step.size() >= 2 && step[1] == u'+') {
            QStringList first;
            for (const QByteArray& line : relay.joined(step.left(1).toInt()))
                first << QString::fromUtf8(line);
            out << QStringLiteral("first: ") + first.join(u" | ");
        } else if (step.size() >= 2 && step[1] == u'-') {
            relay.left(step.left(1).toInt());
        } else if (step.size() >= 3 && step[1] == u'>') {
            out << verdict(relay.fromPeer(step.left(1).toInt(), rest));
        }
    }
    return out.join(u'\n');
}

}  // namespace

class TestManagementRelay final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void routes_data();
    void routes();
    void forwardsOnlyWhatAConsoleSends_data();
    void forwardsOnlyWhatAConsoleSends();
    void aFloodStopsAtItsConsole_data();
    void aFloodStopsAtItsConsole();
    void hubTakesOnlyItsOwnOpenvpn();
    void servicesNewsReachesEveryConsole();
    void oneUserCannotTakeEveryPlace();
    void consolesAtOnceAreBounded();
    void aConsoleThatFloodsOrDoesNotReadIsDroppedAlone_data();
    void aConsoleThatFloodsOrDoesNotReadIsDroppedAlone();
    void theLogNamesAUserOnceAMinute();
    void onRealSocketsAFloodEndsOnlyItsConsole_data();
    void onRealSocketsAFloodEndsOnlyItsConsole();
    void onRealSocketsAUsersFifthConsoleHearsWhy();
};

void TestManagementRelay::routes_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("notifications to all, replies to their senders")
        << "o> state on\n1+\n2+\n1> state\n2> bytecount 5\n"
           "< SUCCESS: real-time state notification set to ON\n"
           "< >BYTECOUNT:10,20\n"
           "< 1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\n"
           "< END\n"
           "< SUCCESS: bytecount interval changed\n"
           "< SUCCESS: nobody asked"
        << "first: \nfirst: \nforward\nforward\nto 0\nto 0,1,2\nto 1\nto 1\nto 2\nto 0";
    QTest::newRow("a refused list ends at its error")
        << "1+\n1> state\n2+\n2> hold release\n< ERROR: no state\n< SUCCESS: hold release succeeded"
        << "first: \nforward\nfirst: \nforward\nto 1\nto 2";
    // openvpn answers in the order it was asked: each reply goes to the
    // console of the oldest command not yet answered, whoever sent since.
    QTest::newRow("replies under interleaving go each to its console")
        << "1+\n2+\n3+\n1> state\n2> hold release\n3> state\n2> bytecount 5\n1> state on\n"
           "< 1797120420,WAIT,,,,,,\n< >BYTECOUNT:1,2\n< END\n"
           "< SUCCESS: hold release succeeded\n"
           "< 1797120421,AUTH,,,,,,\n< END\n"
           "< SUCCESS: bytecount interval changed\n"
           "< SUCCESS: real-time state notification set to ON\n"
           "< SUCCESS: nobody asked"
        << "first: \nfirst: \nfirst: \nforward\nforward\nforward\nforward\nforward\n"
           "to 1\nto 0,1,2,3\nto 1\nto 2\nto 3\nto 3\nto 2\nto 1\nto 0";
    // The rest of its list is read off and dropped, also when a console of
    // the same number comes.
    QTest::newRow("a console that leaves mid-list takes nobody's reply")
        << "1+\n2+\n1> state\n2> state\n< 1797120420,WAIT,,,,,,\n1-\n1+\n"
           "< 1797120421,AUTH,,,,,,\n< END\n< 1797120422,GET_CONFIG,,,,,,\n< END"
        << "first: \nfirst: \nforward\nforward\nto 1\nfirst: \nto nobody\nto nobody\nto 2\nto 2";
    QTest::newRow("what was owed to a console that left goes nowhere")
        << "1+\n1> state\n1-\n< 1797120420,WAIT,,,,,,\n< END\n< >STATE:1797120421,AUTH,,,,,,"
        << "first: \nforward\nto nobody\nto nobody\nto 0";
    QTest::newRow("an open password request reaches a late console until answered")
        << "< >PASSWORD:Need 'Auth' username/password\n1+\n"
           "1> username \"Auth\" \"alice\"\n1> password \"Auth\" \"s3cret\"\n2+"
        << "to 0\nfirst: >PASSWORD:Need 'Auth' username/password\nforward\nforward\nfirst: ";
    QTest::newRow("the owner's answer or a connection closes the request too")
        << "< >PASSWORD:Need 'Auth' password\no> password \"Auth\" \"x\"\n1+\n"
           "< >PASSWORD:Need 'Auth' password\n"
           "< >STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\n2+"
        << "to 0\nfirst: \nto 0,1\nto 0,1\nfirst: ";
    // A question openvpn will not repeat: a late console hears it before
    // the request it goes with, until it is answered.
    QTest::newRow("the server's question reaches a late console until answered")
        << "< >PASSWORD:Verification Failed: 'Auth' ['CRV1:R:st:YQ==:Code']\n1+\n"
           "< >PASSWORD:Need 'Auth' username/password\n2+\n"
           "1> username \"Auth\" \"a\"\n1> password \"Auth\" \"CRV1::st::1\"\n3+"
        << "to 0\nfirst: >PASSWORD:Verification Failed: 'Auth' ['CRV1:R:st:YQ==:Code']\nto 0,1\n"
           "first: >PASSWORD:Verification Failed: 'Auth' ['CRV1:R:st:YQ==:Code'] | "
           ">PASSWORD:Need 'Auth' username/password\nforward\nforward\nfirst: ";
    QTest::newRow("a pending login's question until its response")
        << "< >INFOMSG:CR_TEXT:R:TOTP\n1+\no> cr-response MQ==\n2+"
        << "to 0\nfirst: >INFOMSG:CR_TEXT:R:TOTP\nfirst: ";
    QTest::newRow("a console that left, or never joined, sends nothing")
        << "1+\n1-\n1> state\n3> state\n< 1797120420,WAIT,,,,,,"
        << "first: \nERROR: unknown command, enter 'help' for more options\n"
           "ERROR: unknown command, enter 'help' for more options\nto 0";
    QTest::newRow("a new engine connection owes nothing")
        << "1+\n1> state\nreset\n< 1797120420,WAIT,,,,,,"
        << "first: \nforward\nto 0";
    // openvpn greets a client once: a console that comes later hears the
    // greeting from the relay, and a new openvpn greets afresh.
    QTest::newRow("openvpn's greeting reaches every console once")
        << "1+\n< >INFO:OpenVPN Management Interface Version 5\n2+\n"
           "< >INFO:something else\n3+\nreset\n4+"
        << "first: \nto 0,1\nfirst: >INFO:OpenVPN Management Interface Version 5\nto 0,1,2\n"
           "first: >INFO:OpenVPN Management Interface Version 5\nfirst: ";
}

void TestManagementRelay::routes() {
    QFETCH(QString, script);
    QFETCH(QString, expected);
    QCOMPARE(play(script), expected);
}

// What another console sends goes to a root process's control socket: only
// the commands a console sends are forwarded.
void TestManagementRelay::forwardsOnlyWhatAConsoleSends_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("forwarded");
    QTest::newRow("state on") << QByteArray("state on") << true;
    QTest::newRow("state") << QByteArray("state") << true;
    QTest::newRow("bytecount") << QByteArray("bytecount 5") << true;
    QTest::newRow("hold release") << QByteArray("hold release") << true;
    QTest::newRow("user") << QByteArray("username \"Auth\" \"alice\"") << true;
    QTest::newRow("password") << QByteArray("password \"Auth\" \"s3 \\\"c\"") << true;
    QTest::newRow("cr-response") << QByteArray("cr-response MTIz+/0=") << true;
    QTest::newRow("cr-response not base64") << QByteArray("cr-response 1 2") << false;
    QTest::newRow("cr-response empty") << QByteArray("cr-response ") << false;
    QTest::newRow("signal") << QByteArray("signal SIGTERM") << false;
    QTest::newRow("kill") << QByteArray("kill 10.0.0.1:1194") << false;
    QTest::newRow("remote") << QByteArray("remote MOD evil.example 1194") << false;
    QTest::newRow("log") << QByteArray("log on all") << false;
    QTest::newRow("verb") << QByteArray("verb 9") << false;
    QTest::newRow("mute") << QByteArray("mute 0") << false;
    QTest::newRow("test") << QByteArray("test 5000000") << false;
    QTest::newRow("echo") << QByteArray("echo on all") << false;
    QTest::newRow("proxy") << QByteArray("proxy HTTP evil.example 8080") << false;
    QTest::newRow("client-kill") << QByteArray("client-kill 0") << false;
    QTest::newRow("state with a count") << QByteArray("state all") << false;
    QTest::newRow("state on, more") << QByteArray("state on all") << false;
    QTest::newRow("state off") << QByteArray("state off") << false;
    QTest::newRow("bytecount word") << QByteArray("bytecount five") << false;
    QTest::newRow("bytecount huge") << QByteArray("bytecount 123456") << false;
    QTest::newRow("second command after CR") << QByteArray("state\rsignal SIGTERM") << false;
    QTest::newRow("NUL") << QByteArray("state on\0x", 10) << false;
    QTest::newRow("unquoted password") << QByteArray("password Auth x") << false;
    QTest::newRow("password without realm") << QByteArray("password \"") << false;
    QTest::newRow("password without value") << QByteArray("password \"Auth\"") << false;
    QTest::newRow("empty realm") << QByteArray("username \"\" alice") << false;
    QTest::newRow("escape in realm") << QByteArray("password \"Au\\\"th\" x") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("too long") << QByteArray("password \"Auth\" \"") + QByteArray(3000, 'a') + "\""
                              << false;
}

void TestManagementRelay::forwardsOnlyWhatAConsoleSends() {
    QFETCH(QByteArray, line);
    QFETCH(bool, forwarded);
    Relay relay;
    (void)relay.joined(1);
    const Relay::Command command = relay.fromPeer(1, line);
    QCOMPARE(command.verdict, forwarded ? Relay::Verdict::Forward : Relay::Verdict::Refuse);
    QCOMPARE(command.line, forwarded ? line : QByteArray(Relay::kRefusal));
    // A refused command is owed no reply from openvpn.
    QCOMPARE(relay.route("SUCCESS: x"), std::vector<Relay::Peer>{forwarded ? 1 : Relay::kOwner});
}

namespace {
// openvpn's reply to one command.
QList<QByteArray> replyTo(const QByteArray& command) {
    if (command == "state") return {"1797120420,WAIT,,,,,,", "END"};
    return {"SUCCESS: " + command};
}

QString routed(Relay& relay, const QByteArray& command) {
    QStringList to;
    for (const QByteArray& line : replyTo(command))
        for (const Relay::Peer peer : relay.route(line)) to << QString::number(peer);
    return to.join(u',');
}
}  // namespace

// A console has a few commands awaiting replies at once, by number and by
// size; one more is a flood. Another console is not held up by it, and
// what the flooding console awaited is read off and dropped once it is gone.
void TestManagementRelay::aFloodStopsAtItsConsole_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("bound");
    QTest::newRow("lists") << QByteArray("state") << int(Relay::kMaxAwaiting);
    QTest::newRow("one-line replies") << QByteArray("hold release") << int(Relay::kMaxAwaiting);
    QTest::newRow("long answers, by their size")
        << "password \"Auth\" \"" + QByteArray(2000, 'a') + '"' << 4;
}

void TestManagementRelay::aFloodStopsAtItsConsole() {
    QFETCH(QByteArray, command);
    QFETCH(int, bound);
    Relay relay;
    (void)relay.joined(1);
    (void)relay.joined(2);
    for (int sent = 0; sent < bound; ++sent)
        QCOMPARE(verdict(relay.fromPeer(1, command)), QStringLiteral("forward"));
    QCOMPARE(verdict(relay.fromPeer(1, command)), QStringLiteral("flood"));
    QCOMPARE(relay.awaiting(1), size_t(bound));
    QCOMPARE(verdict(relay.fromPeer(2, "state on")), QStringLiteral("forward"));
    // One answered makes room for one more.
    QCOMPARE(routed(relay, command),
             replyTo(command).size() == 2 ? QStringLiteral("1,1") : QStringLiteral("1"));
    QCOMPARE(verdict(relay.fromPeer(1, command)), QStringLiteral("forward"));
    QCOMPARE(verdict(relay.fromPeer(1, command)), QStringLiteral("flood"));
    relay.left(1);
    for (int owed = 0; owed < bound - 1; ++owed) QCOMPARE(routed(relay, command), QString());
    QCOMPARE(routed(relay, "state on"), QStringLiteral("2"));
    QCOMPARE(routed(relay, command), QString());
    QCOMPARE(relay.route("SUCCESS: nobody asked"), std::vector<Relay::Peer>{Relay::kOwner});
}

namespace {
// The hub between stand-ins for its two sockets; openvpn is process 4242.
struct Hub {
    Hub() : engine(new testing::FakeLineServer), consoles(new testing::FakeLineServer) {
        hub.expect(4242);
    }
    testing::FakeLineServer* engine;
    testing::FakeLineServer* consoles;
    service::ManagementHub hub{std::unique_ptr<platform::LineServer>(engine),
                               std::unique_ptr<platform::LineServer>(consoles)};
};
}  // namespace

// Whoever else reaches openvpn's socket first, or second, is let go unheard:
// the connection of the process the service started is openvpn's.
void TestManagementRelay::hubTakesOnlyItsOwnOpenvpn() {
    Hub h;
    h.consoles->join(1, 1000);
    h.engine->join(7, 999);
    h.engine->receive(7, ">PASSWORD:Need 'Auth' password");
    QVERIFY(h.engine->dropped.count(7));
    QVERIFY(!h.hub.engineConnected() && !h.hub.passwordAsked());
    h.consoles->receive(1, "state");
    h.engine->join(1, 4242);
    h.engine->join(2, 4242);  // a second connection of openvpn's is not taken either
    QVERIFY(h.engine->dropped.count(2));
    h.engine->receive(1, ">INFO:OpenVPN Management Interface Version 5");
    h.engine->receive(1, ">PASSWORD:Need 'Auth' username/password");
    QVERIFY(h.hub.passwordAsked());
    h.consoles->receive(1, "verb 9");
    h.consoles->receive(1, "state on");
    QCOMPARE(h.consoles->sentTo(1),
             (QList<QByteArray>{Relay::kRefusal, ">INFO:OpenVPN Management Interface Version 5",
                                ">PASSWORD:Need 'Auth' username/password", Relay::kRefusal}));
    QCOMPARE(h.engine->sentTo(1), QList<QByteArray>{"state on"});
    QVERIFY(!h.engine->sentToAbsent && !h.consoles->sentToAbsent);
}

// The way's loss reaches every console, and one that joins until it is
// back; openvpn cannot say it for the service.
void TestManagementRelay::servicesNewsReachesEveryConsole() {
    Hub h;
    h.engine->join(1, 4242);
    h.engine->receive(1, ">INFO:hello");
    h.consoles->join(1, 1000);
    h.engine->receive(1, ">SERVICE:WAY,LOST");
    h.hub.announce(">SERVICE:WAY,LOST");
    h.consoles->join(2, 1001);
    h.hub.announce(">SERVICE:WAY,BACK");
    h.consoles->join(3, 1002);
    QCOMPARE(h.consoles->sentTo(1),
             (QList<QByteArray>{">INFO:hello", ">SERVICE:WAY,LOST", ">SERVICE:WAY,BACK"}));
    QCOMPARE(h.consoles->sentTo(2),
             (QList<QByteArray>{">INFO:hello", ">SERVICE:WAY,LOST", ">SERVICE:WAY,BACK"}));
    QCOMPARE(h.consoles->sentTo(3), QList<QByteArray>{">INFO:hello"});
}

namespace {
// openvpn answers what it was sent since `from`, in order; what it was sent in all.
size_t answerFrom(Hub& h, size_t from) {
    const QList<QByteArray> heard = h.engine->sentTo(1);
    for (qsizetype i = qsizetype(from); i < heard.size(); ++i)
        for (const QByteArray& line : replyTo(heard[i])) h.engine->receive(1, line);
    return size_t(heard.size());
}

bool refused(const QList<QByteArray>& heard, const QString& why) {
    return heard.size() == 1 && heard[0].startsWith(">SERVICE:REFUSED,") &&
           QString::fromUtf8(heard[0]).contains(why);
}
}  // namespace

// One user opening connection after connection takes its share alone: the
// others hear why and are let go, and another user's console is served.
// Consoles whose user the kernel did not say share one user's places.
void TestManagementRelay::oneUserCannotTakeEveryPlace() {
    Hub h;
    h.engine->join(1, 4242);
    h.engine->receive(1, ">INFO:hello");
    for (int peer = 1; peer <= 40; ++peer) h.consoles->join(peer, 1000 + peer, 1000);
    QCOMPARE(h.consoles->peers.size(), service::ManagementHub::kMaxConsolesOfUser);
    for (int peer = 5; peer <= 40; ++peer) {
        QVERIFY(h.consoles->dropped.count(peer));
        QVERIFY2(refused(h.consoles->sentTo(peer), QStringLiteral("该用户已有4个控制台")),
                 h.consoles->sentTo(peer).value(0).constData());
    }
    h.consoles->join(41, 1041, 1001);
    h.consoles->receive(41, "state");
    (void)answerFrom(h, 0);
    QCOMPARE(h.consoles->sentTo(41),
             (QList<QByteArray>{">INFO:hello", "1797120420,WAIT,,,,,,", "END"}));
    // A console closed makes room for one more of its user.
    h.consoles->drop(1);
    h.consoles->join(42, 1042, 1000);
    QVERIFY(h.consoles->peers.count(42));
    for (int peer = 50; peer < 55; ++peer) h.consoles->join(peer, 1000 + peer, std::nullopt);
    QVERIFY(h.consoles->peers.count(53) && !h.consoles->peers.count(54));
    QVERIFY(!h.consoles->sentToAbsent && !h.engine->sentToAbsent);
}

// Connections beyond the bound of all are let go at once: opening them
// cannot use up the root service's descriptors.
void TestManagementRelay::consolesAtOnceAreBounded() {
    Hub h;
    for (int peer = 1; peer <= 40; ++peer)
        h.consoles->join(peer, 1000 + peer, uid_t(1000 + (peer - 1) / 4));
    QCOMPARE(h.consoles->peers.size(), service::ManagementHub::kMaxConsoles);
    QVERIFY(h.consoles->dropped.count(33) && !h.consoles->dropped.count(32));
    QVERIFY(refused(h.consoles->sentTo(33), QStringLiteral("已有32个控制台连接")));
    h.consoles->drop(1);
    h.consoles->join(41, 1041, 1010);
    QVERIFY(h.consoles->peers.count(41));
}

// A console that sends command after command without waiting for replies,
// or does not read what it is sent, is dropped alone: openvpn's connection
// stays, the other console hears its own replies and nothing of the
// dropped one's, and the log names the dropped console's user.
void TestManagementRelay::aConsoleThatFloodsOrDoesNotReadIsDroppedAlone_data() {
    QTest::addColumn<qint64>("user");  // -1: the kernel did not say
    QTest::addColumn<bool>("reads");
    QTest::addColumn<QString>("logged");
    const QString own = platform::userName(::getuid());
    const QString flood = QStringLiteral(
        " 的控制台不停发送命令而不等待应答，VPN服务断开了这个"
        "控制台，openvpn 继续运行。");
    QTest::newRow("floods, by name")
        << qint64(::getuid()) << true << QStringLiteral("用户 ") + own + flood;
    QTest::newRow("floods, a user without a name")
        << qint64(3999999) << true << QStringLiteral("用户 3999999") + flood;
    QTest::newRow("floods, user unknown")
        << qint64(-1) << true << QStringLiteral("用户 （未知）") + flood;
    QTest::newRow("does not read")
        << qint64(::getuid()) << false
        << QStringLiteral("用户 ") + own +
               QStringLiteral(
                   " 的控制台不读取VPN服务发给它的内容，VPN服务断开了这个控制台，"
                   "openvpn 继续运行。");
}

void TestManagementRelay::aConsoleThatFloodsOrDoesNotReadIsDroppedAlone() {
    QFETCH(qint64, user);
    QFETCH(bool, reads);
    QFETCH(QString, logged);
    Hub h;
    QSignalSpy said(&h.hub, &service::ManagementHub::said);
    h.engine->join(1, 4242);
    h.consoles->join(1, 2001, user < 0 ? std::nullopt : std::optional<uid_t>(uid_t(user)));
    h.consoles->join(2, 2002, 1001);
    if (!reads) h.consoles->deaf.insert(1);
    for (int sent = 0; sent < 8; ++sent) h.consoles->receive(1, "state");
    h.consoles->receive(2, "state on");
    // It floods with what would be answered, or with what is refused and
    // never reads the refusals.
    for (int sent = 0; sent < 203000 && h.consoles->peers.count(1); ++sent)
        h.consoles->receive(1, reads ? "state" : "verb 9");
    QVERIFY(h.consoles->dropped.count(1));
    QCOMPARE(said.size(), 1);
    QCOMPARE(said[0][0].toString(), logged);
    QVERIFY(size_t(h.engine->sentTo(1).size()) <= Relay::kMaxAwaiting + 1);
    const size_t answered = answerFrom(h, 0);
    h.consoles->receive(2, "state");
    (void)answerFrom(h, answered);
    QVERIFY(h.hub.engineConnected() && h.engine->dropped.empty());
    QCOMPARE(h.consoles->sentTo(2),
             (QList<QByteArray>{"SUCCESS: state on", "1797120420,WAIT,,,,,,", "END"}));
    QVERIFY(!h.consoles->sentToAbsent && !h.engine->sentToAbsent);
}

// A user who connects and floods again and again fills no log: that user
// is named once a minute at most, another user at once.
void TestManagementRelay::theLogNamesAUserOnceAMinute() {
    Hub h;
    QSignalSpy said(&h.hub, &service::ManagementHub::said);
    h.engine->join(1, 4242);
    for (int peer = 1; peer <= 20; ++peer) {
        h.consoles->join(peer, 2000 + peer, peer < 20 ? 3999999 : 3999998);
        for (size_t sent = 0; sent <= Relay::kMaxAwaiting; ++sent)
            h.consoles->receive(peer, "hold release");
        QVERIFY(h.consoles->dropped.count(peer));
    }
    QCOMPARE(said.size(), 2);
    QVERIFY(said[0][0].toString().contains(QStringLiteral("用户 3999999 ")));
    QVERIFY(said[1][0].toString().contains(QStringLiteral("用户 3999998 ")));
}

namespace {
// The hub on real local sockets in a folder of the test's, with this
// process as openvpn: a stand-in that answers every command.
struct RealHub {
    RealHub() {
        QVERIFY(hub.listen(dir.path() + QStringLiteral("/engine.sock"), consoles()));
        hub.expect(pid_t(QCoreApplication::applicationPid()));
        engine.connectToServer(dir.path() + QStringLiteral("/engine.sock"));
        QVERIFY(engine.waitForConnected(5000));
        QTRY_VERIFY_WITH_TIMEOUT(hub.engineConnected(), 5000);
        QObject::connect(&engine, &QLocalSocket::readyRead, &engine, [this] {
            while (engine.canReadLine()) {
                const QByteArray command = engine.readLine().trimmed();
                ++heardByEngine;
                for (const QByteArray& line : replyTo(command)) engine.write(line + '\n');
            }
        });
        engine.write(">INFO:hello\n");
    }
    QString consoles() const { return dir.path() + QStringLiteral("/consoles.sock"); }
    bool join(QLocalSocket& console) {
        console.connectToServer(consoles());
        return console.waitForConnected(5000);
    }
    QTemporaryDir dir;
    service::ManagementHub hub;
    QLocalSocket engine;
    int heardByEngine = 0;
};

// Everything a console has been sent until `text` came, or the bound passed.
QByteArray heardUntil(QLocalSocket& console, QByteArray& heard, const QByteArray& text) {
    QElapsedTimer clock;
    clock.start();
    while (!heard.contains(text) && clock.elapsed() < 10000) {
        QTest::qWait(10);
        heard += console.readAll();
    }
    return heard;
}
}  // namespace

// 203 000 lines from a console that never reads end that console alone.
void TestManagementRelay::onRealSocketsAFloodEndsOnlyItsConsole_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("logged");
    QTest::newRow("commands without waiting")
        << QByteArray("state") << QStringLiteral("不停发送命令");
    QTest::newRow("refusals never read") << QByteArray("verb 9") << QStringLiteral("不读取");
}

void TestManagementRelay::onRealSocketsAFloodEndsOnlyItsConsole() {
    QFETCH(QByteArray, command);
    QFETCH(QString, logged);
    RealHub real;
    QSignalSpy said(&real.hub, &service::ManagementHub::said);
    QLocalSocket other;
    QVERIFY(real.join(other));
    QByteArray heard;
    QVERIFY(heardUntil(other, heard, ">INFO:hello\n").startsWith(">INFO:hello\n"));
    QLocalSocket flooder;
    flooder.setReadBufferSize(1024);  // what the service sends it stays unread
    QVERIFY(real.join(flooder));
    flooder.write((command + '\n').repeated(203000));
    QTRY_COMPARE_WITH_TIMEOUT(flooder.state(), QLocalSocket::UnconnectedState, 30000);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0][0].toString().contains(platform::userName(::getuid()) + QStringLiteral(" ") +
                                            QStringLiteral("的控制台") + logged),
             qPrintable(said[0][0].toString()));
    QVERIFY(real.heardByEngine <= int(Relay::kMaxAwaiting));
    other.write("state\n");
    heard.clear();
    QCOMPARE(heardUntil(other, heard, "END\n"), QByteArray("1797120420,WAIT,,,,,,\nEND\n"));
    QCOMPARE(real.engine.state(), QLocalSocket::ConnectedState);
    QVERIFY(real.hub.engineConnected());
}

// The kernel says who connects: a user's fifth console is told why and let
// go, and the four stay.
void TestManagementRelay::onRealSocketsAUsersFifthConsoleHearsWhy() {
    RealHub real;
    std::array<QLocalSocket, 5> consoles;
    for (QLocalSocket& console : consoles) QVERIFY(real.join(console));
    QByteArray heard;
    QVERIFY2(heardUntil(consoles[4], heard, "\n").startsWith(">SERVICE:REFUSED,"),
             heard.constData());
    QVERIFY(QString::fromUtf8(heard).contains(QStringLiteral("请先关闭其中一个控制台")));
    QTRY_COMPARE_WITH_TIMEOUT(consoles[4].state(), QLocalSocket::UnconnectedState, 5000);
    for (size_t i = 0; i < 4; ++i) QCOMPARE(consoles[i].state(), QLocalSocket::ConnectedState);
}

QTEST_GUILESS_MAIN(TestManagementRelay)
#include "tst_management_relay.moc"
