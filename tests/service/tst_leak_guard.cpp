// The leak guard's table in a network namespace of the test's own, the real
// kernel's nftables behind it: what it holds, taking over and replacing a
// table left behind, and lifting it without touching anyone else's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "leak_guard.h"
#include "platform/packet_filter.h"

using service::guard::EngineMatch;
using service::guard::Guard;

namespace {

QStringList parts(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts) list << QString::fromLatin1(text);
    return list;
}

// What every table the guard sets must hold: loopback, the tunnel set, the
// engine, DHCP and neighbour discovery, nothing else by default.
const QStringList kAlways{QStringLiteral("policy drop"), QStringLiteral("oifname \"lo\" accept"),
                          QStringLiteral("oifname @tunnels accept"),
                          QStringLiteral("udp dport 67 accept"),
                          QStringLiteral("nd-neighbor-solicit")};

class TestLeakGuard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void holdsWhatTheChoiceSays_data();
    void holdsWhatTheChoiceSays();
    void tunnelsAreLetThroughOnceOpened();
    void tablesLeftBehind();
    void liftsOnlyItsOwnTable();
    void onlyTheServersLookUpsLeave_data();
    void onlyTheServersLookUpsLeave();

private:
    std::string listing() {
        const auto listed = tables_->list("inet", kTable);
        return listed ? *listed : std::string();
    }
    Guard guard(QStringList& log) {
        return Guard(*tables_, kTable, dir_.filePath(QStringLiteral("guard.txt")).toStdString(),
                     [&log](const QString& line) { log << line; });
    }

    static constexpr const char* kTable = "test_guard";
    std::unique_ptr<platform::packet_filter::Tables> tables_ =
        platform::packet_filter::kernelTables();
    QTemporaryDir dir_;
};

void TestLeakGuard::initTestCase() {
    if (geteuid() != 0) QSKIP("needs root for a network namespace of its own");
    // The machine's own tables are never touched: everything below happens
    // in a fresh network namespace.
    if (unshare(CLONE_NEWNET) != 0) QSKIP("cannot make a network namespace");
    QVERIFY(tables_->run(
        "table inet machine {\n  chain c {\n    type filter hook output priority 0;\n  }\n}\n"));
}

void TestLeakGuard::holdsWhatTheChoiceSays_data() {
    QTest::addColumn<bool>("lan");
    QTest::addColumn<bool>("byUser");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::newRow("engine by user")
        << false << true << parts({"meta skuid 4242 accept"}) << parts({"meta mark", "10.0.0.0/8"});
    QTest::newRow("engine by mark") << false << false << parts({"meta mark 0x6f76706e accept"})
                                    << parts({"skuid", "192.168.0.0/16"});
    QTest::newRow("local networks")
        << true << true << parts({"10.0.0.0/8", "fe80::/10", "fc00::/7"}) << QStringList();
}

void TestLeakGuard::holdsWhatTheChoiceSays() {
    QFETCH(bool, lan);
    QFETCH(bool, byUser);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QStringList log;
    Guard held = guard(log);
    EngineMatch engine;
    if (byUser)
        engine.uid = 4242;
    else
        engine.mark = service::guard::kEngineMark;
    const auto set = held.follow({.on = true, .lan = lan}, engine);
    QVERIFY2(set, qPrintable(set.detail()));
    QVERIFY(held.holding());
    QVERIFY(QFile::exists(dir_.filePath(QStringLiteral("guard.txt"))));
    const QString table = QString::fromStdString(listing());
    for (const QString& part : kAlways + present)
        QVERIFY2(table.contains(part), qPrintable(part + u'\n' + table));
    for (const QString& part : absent) QVERIFY2(!table.contains(part), qPrintable(part));
    QVERIFY(held.lift());
    QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("guard.txt"))));
    QVERIFY(listing().empty());
    QVERIFY(tables_->list("inet", "machine"));
}

// The device is let through once openvpn opened it, and stays so across a
// change of the choice; a name that is not a device's never reaches nft.
void TestLeakGuard::tunnelsAreLetThroughOnceOpened() {
    QStringList log;
    Guard held = guard(log);
    QVERIFY(held.follow({.on = true}, {.uid = 4242}));
    held.allowTunnel("tun7");
    held.allowTunnel("tun7\" } ; flush ruleset ; add element inet x y { \"a");
    QVERIFY(QString::fromStdString(listing()).contains(QStringLiteral("\"tun7\"")));
    QVERIFY(held.follow({.on = true, .lan = true}, {.uid = 4242}));
    const QString table = QString::fromStdString(listing());
    QVERIFY(table.contains(QStringLiteral("\"tun7\"")));
    QVERIFY(!table.contains(QStringLiteral("flush")));
    QVERIFY(tables_->list("inet", "machine"));
    QVERIFY(held.follow({.on = false}, {.uid = 4242}));
    QVERIFY(!held.holding());
    QVERIFY(listing().empty());
}

// A table left by a killed service is taken over (one table, not two); one
// of the same name someone else made is named in the log, then replaced.
void TestLeakGuard::tablesLeftBehind() {
    QStringList log;
    {
        Guard killed = guard(log);
        QVERIFY(killed.follow({.on = true}, {.uid = 4242}));
    }
    Guard next = guard(log);
    log.clear();
    QVERIFY(next.follow({.on = true}, {.uid = 4343}));
    QVERIFY2(log.join(u'\n').contains(QStringLiteral("接管")), qPrintable(log.join(u'\n')));
    QVERIFY(QString::fromStdString(listing()).contains(QStringLiteral("skuid 4343")));
    QVERIFY(!QString::fromStdString(listing()).contains(QStringLiteral("skuid 4242")));
    QVERIFY(next.lift());

    QVERIFY(tables_->run(std::string("table inet ") + kTable + " {\n  chain c {\n  }\n}\n"));
    Guard other = guard(log);
    log.clear();
    QVERIFY(other.follow({.on = true}, {.uid = 4242}));
    QVERIFY2(log.join(u'\n').contains(QStringLiteral("不是VPN服务建立的")),
             qPrintable(log.join(u'\n')));
    QVERIFY(!QString::fromStdString(listing()).contains(QStringLiteral("chain c ")));
    QVERIFY(other.lift());
}

void TestLeakGuard::liftsOnlyItsOwnTable() {
    QVERIFY(tables_->run(std::string("table inet ") + kTable + " {\n  chain c {\n  }\n}\n"));
    QStringList log;
    Guard off = guard(log);
    QVERIFY(off.follow({.on = false}, {.uid = 4242}));
    QVERIFY(QString::fromStdString(listing()).contains(QStringLiteral("chain c")));
    QVERIFY(tables_->run(std::string("delete table inet ") + kTable + "\n"));
}

// A DNS query for `name` (an A record), as a resolver sends it.
QByteArray query(const QByteArray& name) {
    QByteArray packet = QByteArray::fromHex("123401000001000000000000");
    for (const QByteArray& label : name.split('.')) packet += char(label.size()) + label;
    return packet + QByteArray::fromHex("0000010001");
}

// Whether the kernel lets a datagram out to 192.0.2.2 (a link of the
// test's own, where it goes nowhere): the guard's drop fails the send.
bool leaves(const QByteArray& payload, int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "192.0.2.2", &to.sin_addr);
    const ssize_t sent = sendto(fd, payload.constData(), static_cast<size_t>(payload.size()), 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
    return sent == payload.size();
}

}  // namespace

// The look-ups of the profile's server names leave, whoever asks (the
// machine's resolver asks for openvpn); no other look-up and nothing else.
void TestLeakGuard::onlyTheServersLookUpsLeave_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("out");
    QTest::newRow("the server's name") << query("vpn.example.com") << 53 << true;
    QTest::newRow("as the profile spells it") << query("VPN.Example.com") << 53 << true;
    QTest::newRow("in the case a resolver mixed") << query("vPn.eXAMple.CoM") << 53 << true;
    QTest::newRow("a long name, in pieces")
        << query("a-rather-long-label-for-a-server.region-one.vpn.example.com") << 53 << true;
    QTest::newRow("another name") << query("www.example.com") << 53 << false;
    QTest::newRow("the name inside a longer one")
        << query("vpn.example.com.evil.org") << 53 << false;
    QTest::newRow("a longer name ending in it") << query("x.vpn.example.com") << 53 << false;
    QTest::newRow("the name to another port") << query("vpn.example.com") << 5353 << false;
    QTest::newRow("anything else") << QByteArray("probe") << 9 << false;
}

void TestLeakGuard::onlyTheServersLookUpsLeave() {
    QFETCH(QByteArray, payload);
    QFETCH(int, port);
    QFETCH(bool, out);
    static const bool linked = [] {
        return QProcess::execute(
                   QStringLiteral("sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral(
                        "ip link add gd0 type veth peer name gd1 && ip addr add "
                        "192.0.2.1/24 dev gd0 && ip link set gd0 up && ip link set gd1 up")}) == 0;
    }();
    QVERIFY(linked);
    QVERIFY(leaves(payload, port));  // before the guard everything leaves
    QStringList log;
    Guard held = guard(log);
    const auto set = held.follow(
        {.on = true}, {.uid = 4242},
        {"VPN.Example.com", "a-rather-long-label-for-a-server.region-one.vpn.example.com",
         "10.1.2.3", "bad name\"; flush ruleset"});
    QVERIFY2(set, qPrintable(set.detail()));
    QCOMPARE(leaves(payload, port), out);
    QVERIFY(held.lift());
}

QTEST_GUILESS_MAIN(TestLeakGuard)
#include "tst_leak_guard.moc"
