// Which pushed or written name servers the tunnel takes: every address a
// server on the tunnel's far side can have, none that leads back to this
// machine, stays on the local link, or is reserved.
#include <QTest>

#include "profile/tunnel_dns.h"

class TestNameServers final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyAServerBeyondTheTunnel_data();
    void onlyAServerBeyondTheTunnel();
};

void TestNameServers::onlyAServerBeyondTheTunnel_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("taken");  // canonical; empty: refused
    const auto row = [](const char* text, const char* taken = "") {
        QTest::newRow(text) << QString::fromLatin1(text) << QString::fromLatin1(taken);
    };
    // what tunnels use
    row("10.8.0.1", "10.8.0.1");
    row("172.16.0.53", "172.16.0.53");
    row("172.31.255.254", "172.31.255.254");
    row("192.168.1.1", "192.168.1.1");
    row("100.64.0.1", "100.64.0.1");
    row("8.8.8.8", "8.8.8.8");
    row("1.0.0.1", "1.0.0.1");
    row("223.255.255.254", "223.255.255.254");
    row("FD00::53", "fd00::53");
    row("2001:4860:4860::8888", "2001:4860:4860::8888");
    row("2001:db8::35", "2001:db8::35");  // documentation: a lab's
    row("::ffff:10.8.0.1", "10.8.0.1");   // mapped: as its IPv4 address
    row("64:ff9b::a08:1", "64:ff9b::a08:1");
    // this machine
    row("0.0.0.0");
    row("0.1.2.3");
    row("127.0.0.1");
    row("127.255.255.254");
    row("::");
    row("::1");
    row("::127.0.0.1");  // IPv4-compatible
    row("::10.8.0.1");
    row("::ffff:127.0.0.1");
    row("::ffff:0.0.0.0");
    // the local link, groups, reserved, discarded
    row("169.254.169.254");
    row("fe80::1");
    row("febf::1");
    row("224.0.0.251");
    row("239.255.255.250");
    row("ff02::fb");
    row("240.0.0.1");
    row("255.255.255.255");
    row("::ffff:255.255.255.255");
    row("100::1");
    // no address
    row("10.1");
    row("10.8.0.1%eth0");
    row(" 10.8.0.1");
    row("fe80::1%tap0");
    row("");
}

void TestNameServers::onlyAServerBeyondTheTunnel() {
    QFETCH(QString, text);
    QFETCH(QString, taken);
    QCOMPARE(tunnel_dns::usableNameServer(text).value_or(QString()), taken);
}

QTEST_GUILESS_MAIN(TestNameServers)
#include "tst_name_servers.moc"
