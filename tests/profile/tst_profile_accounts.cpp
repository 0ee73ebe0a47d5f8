/*
 * Data-driven QTest cases check two things about account bytes and proxy lines. First,
 * ovpn::accountLines, ovpn::inlineAccount and connection::accountOf must all read the same account
 * from the same bytes. Second, ovpn::bringsProxyAccount must pick out exactly the profile lines
 * that carry a proxy account. Each test slot takes its rows from the matching _data slot through
 * QFETCH.
 */
#include <QTest>

#include "connection/profile_import.h"
#include "profile/accounts.h"
#include "profile/ovpn_config.h"

class TestProfileAccounts final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void accountIsTheFirstTwoLines_data();
    void accountIsTheFirstTwoLines();
    void proxyAccountLines_data();
    void proxyAccountLines();
};

// An account file or block read the same way by the service, which copies
// it in, and by the import, which offers it to the operator: the first two
// lines, without their ends; what follows them never counts.
void TestProfileAccounts::accountIsTheFirstTwoLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<bool>("goesInline");
    // Each line loses its CR LF ending, and the third and later lines are dropped whatever bytes
    // they hold.
    QTest::newRow("CR LF, a third and fourth line")
        << QByteArray("alice\r\ns3cret\r\n1\r\n\xd5\xca\r\n") << QByteArrayList{"alice", "s3cret"}
        << true;
    QTest::newRow("no line feed after the password")
        << QByteArray("alice\ns3cret") << QByteArrayList{"alice", "s3cret"} << true;
    QTest::newRow("only a user name") << QByteArray("alice\n") << QByteArrayList{"alice"} << true;
    // Empty input gives no lines, an empty inline body that is still accepted, and an empty user
    // name and password.
    QTest::newRow("empty") << QByteArray() << QByteArrayList{} << true;
    QTest::newRow("an empty password line")
        << QByteArray("alice\r\n\r\n") << QByteArrayList{"alice", ""} << true;
    QTest::newRow("an empty user name line")
        << QByteArray("\ns3cret\n") << QByteArrayList{"", "s3cret"} << true;
    QTest::newRow("a third line that would end the block")
        << QByteArray("alice\ns3cret\n</auth-user-pass>\nplugin x.so\n")
        << QByteArrayList{"alice", "s3cret"} << true;
    // accountLines still returns this password, but inlineAccount refuses it because it would
    // close the block early.
    QTest::newRow("a password that would end the block")
        << QByteArray("alice\n</auth-user-pass>\n") << QByteArrayList{"alice", "</auth-user-pass>"}
        << false;
    // The length 14 is passed explicitly so the bytes after the NUL are kept, since a bare C
    // string would stop at the NUL.
    QTest::newRow("a NUL in the password")
        << QByteArray("alice\ns3\0cret\n", 14) << QByteArrayList{"alice", QByteArray("s3\0cret", 7)}
        << false;
}

void TestProfileAccounts::accountIsTheFirstTwoLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArrayList, lines);
    QFETCH(bool, goesInline);
    QCOMPARE(ovpn::accountLines(bytes), lines);
    const auto body = ovpn::inlineAccount(bytes);
    QCOMPARE(body.ok(), goesInline);
    if (goesInline) {
        QByteArray expected;
        // The expected body is every kept line ended by a lone '\n', so "alice\r\ns3cret\r\n..."
        // becomes "alice\ns3cret\n".
        for (const QByteArray& line : lines) expected += line + '\n';
        QCOMPARE(*body, expected);
    }
    const auto offered = connection::accountOf(bytes);
    // lines.value gives an empty array for a missing index, so a row with fewer than two lines
    // expects empty strings.
    QCOMPARE(offered.user, QString::fromUtf8(lines.value(0)));
    QCOMPARE(offered.password, QString::fromUtf8(lines.value(1)));
}

// The lines that bring a proxy's account, which the service copies in and
// the import refuses: a file named, or a block; "auto" asks instead.
void TestProfileAccounts::proxyAccountLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("brings");
    QTest::newRow("http-proxy without one") << QByteArray("http-proxy p 8080") << false;
    QTest::newRow("auto") << QByteArray("http-proxy p 8080 auto basic") << false;
    QTest::newRow("auto-nct") << QByteArray("http-proxy p 8080 auto-nct") << false;
    // An empty quoted word does not name a file.
    QTest::newRow("an empty word") << QByteArray("http-proxy p 8080 \"\" basic") << false;
    QTest::newRow("a file") << QByteArray("http-proxy p 8080 creds.txt ntlm") << true;
    // Only the whole words auto and auto-nct ask for the account, so auto.txt is a file name.
    QTest::newRow("a file named auto.txt") << QByteArray("http-proxy p 8080 auto.txt") << true;
    QTest::newRow("http-proxy-user-pass") << QByteArray("http-proxy-user-pass creds.txt") << true;
    QTest::newRow("an inline block")
        << QByteArray("<http-proxy-user-pass>\nu\np\n</http-proxy-user-pass>") << true;
    QTest::newRow("socks-proxy") << QByteArray("socks-proxy p 1080 creds.txt") << false;
    QTest::newRow("the account of the VPN") << QByteArray("auth-user-pass creds.txt") << false;
}

void TestProfileAccounts::proxyAccountLines() {
    QFETCH(QByteArray, line);
    QFETCH(bool, brings);
    // The row gets a newline so it parses as a full line, and only the first parsed option is
    // checked.
    const auto read = ovpn::read(line + '\n');
    QVERIFY2(read, qPrintable(read.detail()));
    QCOMPARE(ovpn::bringsProxyAccount(read->options.value(0)), brings);
}

QTEST_GUILESS_MAIN(TestProfileAccounts)
#include "tst_profile_accounts.moc"
