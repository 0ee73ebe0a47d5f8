#include <QTest>

#include "management_hub.h"
#include "management_relay.h"
#include "support/fake_line_server.h"

using service::management::Relay;

namespace {

// Plays a script against the relay and renders what it decided, one line
// per step:
//   "o> CMD"   the owner sent CMD to openvpn
//   "N> CMD"   console N sent CMD: "forward" or the refusal
//   "N+"       console N joined: the lines it is sent first
//   "N-"       console N left
//   "< LINE"   openvpn sent LINE: the consoles it goes to
//   "reset"    openvpn's connection ended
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
            const Relay::Command command = relay.fromPeer(step.left(1).toInt(), rest);
            out << (command.forward ? QStringLiteral("forward") : QString::fromUtf8(command.line));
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
    void hubTakesOnlyItsOwnOpenvpn();
    void servicesNewsReachesEveryConsole();
    void consolesAtOnceAreBounded();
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
    QCOMPARE(command.forward, forwarded);
    QCOMPARE(command.line, forwarded ? line : QByteArray(Relay::kRefusal));
    // A refused command is owed no reply from openvpn.
    QCOMPARE(relay.route("SUCCESS: x"), std::vector<Relay::Peer>{forwarded ? 1 : Relay::kOwner});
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

// Connections beyond the bound are let go at once: opening them cannot use
// up the root service's descriptors.
void TestManagementRelay::consolesAtOnceAreBounded() {
    Hub h;
    for (int peer = 1; peer <= 40; ++peer) h.consoles->join(peer, 1000 + peer);
    QCOMPARE(h.consoles->peers.size(), size_t(32));
    QVERIFY(h.consoles->dropped.count(33) && !h.consoles->dropped.count(32));
    h.consoles->drop(1);
    h.consoles->join(41, 1041);
    QVERIFY(h.consoles->peers.count(41));
}

QTEST_GUILESS_MAIN(TestManagementRelay)
#include "tst_management_relay.moc"
