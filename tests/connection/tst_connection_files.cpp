/*
 * Tests the non-GUI code behind the connection dialogs. It covers md5Hex over GBK bytes,
 * configLines and readConfig for config.ovpn, credentialLines and readCredentials for pwd.txt, and
 * the hardware fingerprint and its source string. It also covers disk identity read through
 * LinuxHardware from a fake sysfs tree in a temporary folder. Most tests are data-driven: a _data
 * slot lists rows and the test slot fetches and compares them. testing::writeBytes writes exact
 * bytes, so line endings, NULs and invalid text can be planted. Read-write-read round trips check
 * that a save without edits changes nothing.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "connection/config_file.h"
#include "connection/credentials.h"
#include "connection/disk_identity.h"
#include "connection/fingerprint.h"
#include "connection/md5.h"
#include "platform/hardware.h"
#include "platform/textfile.h"
#include "support/recorders.h"

using namespace connection;
using editions::EditionProfile;

// Needs no widgets; QTEST_GUILESS_MAIN at the end runs it under a QCoreApplication.
class TestConnectionFiles final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void md5RfcSuite_data();
    void md5RfcSuite();
    void md5DigestsTextAsGbk();
    void configLinesEditionA_data();
    void configLinesEditionA();
    void portsThatAreNotPortsAreRefused_data();
    void portsThatAreNotPortsAreRefused();
    void serversOpenvpnCanReach_data();
    void serversOpenvpnCanReach();
    void configReadsBackWhatItWrote_data();
    void configReadsBackWhatItWrote();
    void configReaderCopesWithBadFiles();
    void credentialsLayouts_data();
    void credentialsLayouts();
    void credentialsRead_data();
    void credentialsRead();
    void bareCarriageReturnEndsALine();
    void fingerprintSourceOrder_data();
    void fingerprintSourceOrder();
    void diskIdentityBuffers_data();
    void diskIdentityBuffers();
    void linuxHardwareReadsSysfs();
    void diskIdentityOfEachKind_data();
    void diskIdentityOfEachKind();
};

// Pairs of text and expected lower-case hex digest, from the empty input up to an 80-character
// input longer than one 64-byte MD5 block.
void TestConnectionFiles::md5RfcSuite_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QString() << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("a") << QStringLiteral("a") << QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    QTest::newRow("abc") << QStringLiteral("abc")
                         << QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("message digest")
        << QStringLiteral("message digest") << QStringLiteral("f96b697d7cb7938d525a2f31aaf161d0");
    QTest::newRow("alphabet") << QStringLiteral("abcdefghijklmnopqrstuvwxyz")
                              << QStringLiteral("c3fcd3d76192e4007dfb496cca67e13b");
    QTest::newRow("alnum") << QStringLiteral(
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                           << QStringLiteral("d174ab98d277d9f5a5611c2c9f419d9f");
    QTest::newRow("digits")
        << QStringLiteral(
               "12345678901234567890123456789012345678901234567890123456789012345678901234567890")
        << QStringLiteral("57edf4a22be3c955ac49da2e2107b67a");
}

void TestConnectionFiles::md5RfcSuite() {
    QFETCH(QString, text);
    QFETCH(QString, digest);
    QCOMPARE(md5Hex(text), digest);
}

// The expected value comes from Qt's own MD5 over platform::encodeAnsi bytes. Chinese characters
// have different byte sequences in GBK and UTF-8, so md5Hex matches only if it hashes the same
// bytes.
void TestConnectionFiles::md5DigestsTextAsGbk() {
    // Text is digested as its GBK bytes, not as UTF-8.
    const QString chinese = QStringLiteral("硬件特征码");
    QCOMPARE(md5Hex(chinese),
             QString::fromLatin1(
                 QCryptographicHash::hash(platform::encodeAnsi(chinese), QCryptographicHash::Md5)
                     .toHex()));
}

// Edition A's fixed template lines, which sit between the four head lines and the auth-user-pass
// line.
static QStringList fixedA() { return templateLines(editions::ConfigTemplate::A); }

void TestConnectionFiles::configLinesEditionA_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("proto");
    QTest::addColumn<QString>("cipher");
    QTest::addColumn<bool>("otp");
    QTest::addColumn<QStringList>("head");  // lines before the fixed template
    QTest::addColumn<QString>("last");
    const QString pwd = QStringLiteral("auth-user-pass pwd.txt");
    // Builds the expected lines before the template: port, proto, remote, and a cipher line only
    // when one is given, since a cipher that is not recognised writes none.
    auto head = [](const char* port, const char* proto, const char* cipher) {
        QStringList h{QString::fromUtf8(port), QString::fromUtf8(proto),
                      QStringLiteral("remote vpnserver")};
        if (*cipher) h << QString::fromUtf8(cipher);
        return h;
    };
    // "AES" maps to AES-128-CBC, the default item to "cipher none" and "BLOWFISH" to BF-CBC.
    // Lower-case "aes", empty and "AES " write no cipher line, so matching is exact. Proto is
    // written in lower case whatever the input case.
    QTest::newRow("aes") << "443"
                         << "UDP"
                         << "AES" << false << head("port  443", "proto udp", "cipher AES-128-CBC")
                         << pwd;
    QTest::newRow("default") << "1194"
                             << "TCP"
                             << "默认方式" << false
                             << head("port  1194", "proto tcp", "cipher none") << pwd;
    // Port text is read as a number and written plainly: "+80" becomes 80 and " 0443" becomes 443.
    QTest::newRow("blowfish") << "+80"
                              << "udp"
                              << "BLOWFISH" << false
                              << head("port  80", "proto udp", "cipher BF-CBC") << pwd;
    QTest::newRow("lower-case aes") << " 0443"
                                    << "UDP"
                                    << "aes" << false << head("port  443", "proto udp", "") << pwd;
    QTest::newRow("empty cipher") << "443"
                                  << "UDP"
                                  << "" << false << head("port  443", "proto udp", "") << pwd;
    QTest::newRow("padded cipher") << "443"
                                   << "UDP"
                                   << "AES " << false << head("port  443", "proto udp", "") << pwd;
    // With OTP on, the last line is the bare "auth-user-pass" instead of naming pwd.txt.
    QTest::newRow("otp") << "443"
                         << "UDP"
                         << "AES" << true << head("port  443", "proto udp", "cipher AES-128-CBC")
                         << QStringLiteral("auth-user-pass");
}

void TestConnectionFiles::configLinesEditionA() {
    QFETCH(QString, port);
    QFETCH(QString, proto);
    QFETCH(QString, cipher);
    QFETCH(bool, otp);
    QFETCH(QStringList, head);
    QFETCH(QString, last);
    const auto lines =
        configLines(editions::kEditionA, {port, proto, QStringLiteral("vpnserver"), cipher, otp});
    QVERIFY(lines);
    QCOMPARE(*lines, head + fixedA() + QStringList{last});
    // Three head lines plus 17 template lines plus the last line make 21, and a cipher line makes
    // 22.
    QCOMPARE(lines->size(), head.size() == 4 ? 22 : 21);
    QCOMPARE(fixedA().size(), 17);
    QCOMPARE(fixedA().first(), QStringLiteral("client"));
    QCOMPARE(fixedA().last(), QStringLiteral("status status"));
}

// Refused ports: letters, above 65535, zero, negative, empty, blank, decimal point, exponent and
// trailing letters.
void TestConnectionFiles::portsThatAreNotPortsAreRefused_data() {
    QTest::addColumn<QString>("port");
    for (const char* bad : {"abc", "70000", "0", "-443", "", " ", "44.3", "1e3", "443a", "65536"})
        QTest::newRow(bad) << QString::fromLatin1(bad);
}

void TestConnectionFiles::portsThatAreNotPortsAreRefused() {
    QFETCH(QString, port);
    // configLines returns an empty optional for a bad port, so the dialog can refuse before
    // writing anything; the cipher is left empty here.
    QVERIFY(!configLines(editions::kEditionA,
                         {port, QStringLiteral("UDP"), QStringLiteral("s"), {}, false}));
}

// Accepted: dotted host names, a single label with underscore and hyphen, a trailing dot, IPv4,
// IPv6 and IPv4-mapped IPv6. Refused: any whitespace including the ideographic space, a port
// suffix, brackets, a zone index, an empty or hyphen-led label, non-ASCII text, a URL and a label
// longer than 63 characters.
void TestConnectionFiles::serversOpenvpnCanReach_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("host name") << QStringLiteral("vpn.example.com") << true;
    QTest::newRow("one label, underscore") << QStringLiteral("vpn_gw-1") << true;
    QTest::newRow("trailing dot") << QStringLiteral("vpn.example.com.") << true;
    QTest::newRow("IPv4") << QStringLiteral("10.0.0.1") << true;
    QTest::newRow("IPv6") << QStringLiteral("2001:db8::1") << true;
    QTest::newRow("IPv6 mapped IPv4") << QStringLiteral("::ffff:10.0.0.1") << true;
    QTest::newRow("blank inside") << QStringLiteral("vpn .example.com") << false;
    QTest::newRow("leading blank") << QStringLiteral(" vpn.example.com") << false;
    QTest::newRow("full-width blank") << QStringLiteral("vpn\u3000example.com") << false;
    QTest::newRow("tab") << QStringLiteral("vpn\texample.com") << false;
    QTest::newRow("host and port") << QStringLiteral("vpn.example.com:1194") << false;
    QTest::newRow("IPv4 and port") << QStringLiteral("10.0.0.1:1194") << false;
    QTest::newRow("bracketed IPv6") << QStringLiteral("[2001:db8::1]") << false;
    QTest::newRow("IPv6 with zone") << QStringLiteral("fe80::1%eth0") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("empty label") << QStringLiteral("vpn..example.com") << false;
    QTest::newRow("leading hyphen") << QStringLiteral("-vpn.example.com") << false;
    QTest::newRow("Chinese") << QStringLiteral("服务器.cn") << false;
    QTest::newRow("URL") << QStringLiteral("https://vpn.example.com") << false;
    QTest::newRow("long label") << QString(64, u'a') + QStringLiteral(".com") << false;
}

void TestConnectionFiles::serversOpenvpnCanReach() {
    QFETCH(QString, server);
    QFETCH(bool, accepted);
    QCOMPARE(serverAccepted(server), accepted);
    // The protocol box: the list's items in any case, nothing empty.
    QVERIFY(protocolAccepted(QStringLiteral("UDP")) && protocolAccepted(QStringLiteral("tcp")));
    QVERIFY(!protocolAccepted(QString()) && !protocolAccepted(QStringLiteral("U DP")));
}

void TestConnectionFiles::configReadsBackWhatItWrote_data() {
    QTest::addColumn<const EditionProfile*>("profile");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("cipher");
    QTest::newRow("A aes") << &editions::kEditionA << QStringLiteral("vpn.example.org")
                           << QStringLiteral("AES");
    // Longer than 20 characters: read whole, so a save changes nothing.
    QTest::newRow("A long server")
        << &editions::kEditionA << QStringLiteral("a-very-long-server-name.example.org")
        << QStringLiteral("BLOWFISH");
    QTest::newRow("A no cipher") << &editions::kEditionA << QStringLiteral("10.0.0.1") << QString();
    QTest::newRow("B default") << &editions::kEditionB << QStringLiteral("服务器")
                               << QStringLiteral("Default");
    QTest::newRow("D blank server")
        << &editions::kEditionD << QString() << QStringLiteral("默认方式");
}

void TestConnectionFiles::configReadsBackWhatItWrote() {
    QFETCH(const EditionProfile*, profile);
    QFETCH(QString, server);
    QFETCH(QString, cipher);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ovpn"));
    // Port "0443" and proto "TCP" must read back as "443" and "tcp", the forms the dialog shows.
    const auto lines = configLines(
        *profile, {QStringLiteral("0443"), QStringLiteral("TCP"), server, cipher, false});
    QVERIFY(platform::writeTextLines(path, *lines));
    const ConfigFields fields = readConfig(path, *profile);
    QCOMPARE(fields.port, QStringLiteral("443"));
    QCOMPARE(fields.proto, QStringLiteral("tcp"));
    QCOMPARE(fields.server, server);
    // A cipher outside the edition's list writes no cipher line, so it reads back empty; for
    // example, the "A no cipher" row gives an empty field.
    const bool known = cipherItems(*profile).contains(cipher);
    QCOMPARE(fields.cipher, known ? cipher : QString());
}

void TestConnectionFiles::configReaderCopesWithBadFiles() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ovpn"));
    // A missing file yields all-empty fields rather than a failure.
    ConfigFields f = readConfig(path, editions::kEditionA);  // missing
    QVERIFY(f.port.isEmpty() && f.proto.isEmpty() && f.server.isEmpty() && f.cipher.isEmpty());
    // Keywords with no value and no final line break leave their fields empty.
    testing::writeBytes(path, "port\r\nproto");  // short lines
    f = readConfig(path, editions::kEditionA);
    QVERIFY(f.port.isEmpty() && f.proto.isEmpty() && f.server.isEmpty());
    // Invalid bytes on the remote line do not stop the lines after it. LF-only endings are read
    // too, and BF-CBC is mapped back to the BLOWFISH item.
    testing::writeBytes(path, "port  1194\nproto udp\nremote \xff\xfe\x81\ncipher BF-CBC\n");
    f = readConfig(path, editions::kEditionA);
    QCOMPARE(f.port, QStringLiteral("1194"));
    QCOMPARE(f.cipher, QStringLiteral("BLOWFISH"));
    // A one-mebibyte server line is read whole, so the reader sets no length cap.
    testing::writeBytes(path,
                        "port  1194\r\nproto udp\r\nremote " + QByteArray(1 << 20, 'x') + "\r\n");
    QCOMPARE(readConfig(path, editions::kEditionA).server.size(), 1 << 20);
}

// Every row passes user alice, password s3cret, bind 0 and OTP 1; only the edition and the
// fingerprint vary.
void TestConnectionFiles::credentialsLayouts_data() {
    QTest::addColumn<const EditionProfile*>("profile");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QStringList>("lines");
    const QString fp(32, u'A');
    // Edition A writes five lines. When a fingerprint is given, the second line becomes
    // fingerprint + "+" + password.
    QTest::newRow("A plain") << &editions::kEditionA << QString()
                             << QStringList{QStringLiteral("alice"), QStringLiteral("s3cret"),
                                            QStringLiteral("0"), QStringLiteral("1"),
                                            kLegendFive.toString()};
    QTest::newRow("A bound") << &editions::kEditionA << fp
                             << QStringList{QStringLiteral("alice"), fp + QStringLiteral("+s3cret"),
                                            QStringLiteral("0"), QStringLiteral("1"),
                                            kLegendFive.toString()};
    // Edition B writes three lines: user, password and a legend. There are no flags and no
    // fingerprint, even though one is passed.
    QTest::newRow("B three")
        << &editions::kEditionB << fp
        << QStringList{QStringLiteral("alice"), QStringLiteral("s3cret"),
                       QStringLiteral("first line：username；the second line：password ")};
    // Edition C writes four lines: user, password, bind flag and a legend, with no OTP flag.
    QTest::newRow("C four") << &editions::kEditionC << QString()
                            << QStringList{QStringLiteral("alice"), QStringLiteral("s3cret"),
                                           QStringLiteral("0"),
                                           QStringLiteral(
                                               "第一行：帐号；第二行：密码；第三行：是否硬件绑定")};
}

void TestConnectionFiles::credentialsLayouts() {
    QFETCH(const EditionProfile*, profile);
    QFETCH(QString, fingerprint);
    QFETCH(QStringList, lines);
    QCOMPARE(credentialLines(
                 *profile, {QStringLiteral("alice"), QStringLiteral("s3cret"), fingerprint, 0, 1}),
             lines);
}

void TestConnectionFiles::credentialsRead_data() {
    QTest::addColumn<const EditionProfile*>("profile");
    QTest::addColumn<QStringList>("file");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<int>("bind");
    QTest::addColumn<int>("otp");
    // A 32-character fingerprint, the length hardwareFingerprint produces.
    const QString fp(32, u'F');
    const QString longText = QStringLiteral("abcdefghijklmnopqrstuvwxy");  // 25
    QTest::newRow("bound") << &editions::kEditionA
                           << QStringList{QStringLiteral("u"), fp + QStringLiteral("+pw"),
                                          QStringLiteral("1"), QStringLiteral("0")}
                           << QStringLiteral("u") << QStringLiteral("pw") << fp << 1 << 0;
    // Only a bound password is split, and only at its first "+".
    QTest::newRow("plus in bound password")
        << &editions::kEditionA
        << QStringList{QStringLiteral("u"), fp + QStringLiteral("+a+b"), QStringLiteral("1")}
        << QStringLiteral("u") << QStringLiteral("a+b") << fp << 1 << 0;
    QTest::newRow("plus without binding")
        << &editions::kEditionA
        << QStringList{QStringLiteral("u"), QStringLiteral("x+y"), QStringLiteral("0")}
        << QStringLiteral("u") << QStringLiteral("x+y") << QString() << 0 << 0;
    // A bound line ending in "+" gives the fingerprint and an empty password.
    QTest::newRow("bound, empty password")
        << &editions::kEditionA
        << QStringList{QStringLiteral("u"), fp + QStringLiteral("+"), QStringLiteral("1")}
        << QStringLiteral("u") << QString() << fp << 1 << 0;
    // A fingerprint is never empty: "+" at the start belongs to the password,
    // which is then written back with it (read, write, read is stable).
    QTest::newRow("bound, plus first")
        << &editions::kEditionA
        << QStringList{QStringLiteral("o"), QStringLiteral("+++"), QStringLiteral("1"),
                       QStringLiteral("0")}
        << QStringLiteral("o") << QStringLiteral("+++") << QString() << 1 << 0;
    // 25-character user and password come back whole, with no truncation.
    QTest::newRow("long fields are whole")
        << &editions::kEditionA
        << QStringList{longText, longText, QStringLiteral("0"), QStringLiteral("0")} << longText
        << longText << QString() << 0 << 0;
    QTest::newRow("both flags") << &editions::kEditionA
                                << QStringList{QStringLiteral("u"), QStringLiteral("p"),
                                               QStringLiteral("1"), QStringLiteral("1")}
                                << QStringLiteral("u") << QStringLiteral("p") << QString() << 1
                                << 1;
    // A bind flag of 2 is kept as it is, and a non-numeric OTP flag reads as 0.
    QTest::newRow("flag 2 and junk")
        << &editions::kEditionA
        << QStringList{QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("2"),
                       QStringLiteral("x")}
        << QStringLiteral("u") << QStringLiteral("p") << QString() << 2 << 0;
    // " 1.4" reads as bind 1; the row expects OTP 0 from "99999".
    QTest::newRow("flag 1.4 rounds")
        << &editions::kEditionA
        << QStringList{QStringLiteral("u"), QStringLiteral("p"), QStringLiteral(" 1.4"),
                       QStringLiteral("99999")}
        << QStringLiteral("u") << QStringLiteral("p") << QString() << 1 << 0;
    // Missing lines give an empty password and both flags 0.
    QTest::newRow("only a user") << &editions::kEditionA << QStringList{QStringLiteral("u")}
                                 << QStringLiteral("u") << QString() << QString() << 0 << 0;
    // Another edition's bound file is read by position alone.
    QTest::newRow("B reads A's bound file")
        << &editions::kEditionB
        << QStringList{QStringLiteral("u"), fp + QStringLiteral("+pw"), QStringLiteral("1")}
        << QStringLiteral("u") << fp + QStringLiteral("+pw") << QString() << 0 << 0;
}

void TestConnectionFiles::credentialsRead() {
    QFETCH(const EditionProfile*, profile);
    QFETCH(QStringList, file);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, fingerprint);
    QFETCH(int, bind);
    QFETCH(int, otp);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pwd.txt"));
    testing::writeBytes(path, testing::crlf(file));
    const auto account = readCredentials(path, *profile);
    QVERIFY(account);
    QCOMPARE(account->user, user);
    QCOMPARE(account->password, password);
    QCOMPARE(account->fingerprint, fingerprint);
    QCOMPARE(account->bindFlag, bind);
    QCOMPARE(account->otpFlag, otp);
    // Written back unchanged when nothing was edited.
    if (profile->credentials_layout == editions::CredentialsLayout::Five && file.size() >= 4)
        QCOMPARE(credentialLines(*profile, *account).mid(0, 2), file.mid(0, 2));
    // A missing file gives an empty optional rather than empty fields.
    QVERIFY(!readCredentials(dir.filePath(QStringLiteral("missing")), *profile));
}

// A bare CR ends a line, as CR LF and LF do; the console never writes one.
// What the fuzzer found: the file "o", CR, "+++", LF, "1" reads as three
// lines and comes back the same after it was written.
void TestConnectionFiles::bareCarriageReturnEndsALine() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pwd.txt"));
    // The bytes are o, CR, +++, LF and 1, with no final line break.
    testing::writeBytes(path, QByteArray("o\r+++\n1"));
    const auto first = readCredentials(path, editions::kEditionA);
    QVERIFY(first);
    QCOMPARE(first->user, QStringLiteral("o"));
    QCOMPARE(first->password, QStringLiteral("+++"));
    QCOMPARE(first->bindFlag, 1);
    // The rewrite uses the writer's own line endings; the second read must give the same password
    // and fingerprint.
    QVERIFY(platform::writeTextLines(path, credentialLines(editions::kEditionA, *first)));
    const auto second = readCredentials(path, editions::kEditionA);
    QVERIFY(second);
    QCOMPARE(second->password, first->password);
    QCOMPARE(second->fingerprint, first->fingerprint);
}

// The source string joins the processor, board and MAC parts in that order; a missing (nullopt) or
// empty part adds nothing.
void TestConnectionFiles::fingerprintSourceOrder_data() {
    QTest::addColumn<std::optional<QStringList>>("processors");
    QTest::addColumn<std::optional<QStringList>>("boards");
    QTest::addColumn<std::optional<QString>>("mac");
    QTest::addColumn<QString>("source");
    using L = std::optional<QStringList>;
    using S = std::optional<QString>;
    // The MAC loses its colons: 00:1A:2B:3C:4D:5E contributes 001A2B3C4D5E.
    QTest::newRow("all") << L(QStringList{QStringLiteral("CPU1")})
                         << L(QStringList{QStringLiteral("B1")})
                         << S(QStringLiteral("00:1A:2B:3C:4D:5E"))
                         << QStringLiteral("CPU1B1001A2B3C4D5E");
    // Of CPU1, CPU2 and an empty entry, only CPU2 counts: the empty last entry is passed over and
    // earlier ones are dropped.
    QTest::newRow("last processor counts")
        << L(QStringList{QStringLiteral("CPU1"), QStringLiteral("CPU2"), QString()})
        << L(QStringList{}) << S() << QStringLiteral("CPU2");
    // Board serials are all joined in list order, B1 then B2, and an empty MAC adds nothing.
    QTest::newRow("two boards in order")
        << L() << L(QStringList{QStringLiteral("B1"), QStringLiteral("B2")}) << S(QString())
        << QStringLiteral("B1B2");
    QTest::newRow("nothing readable") << L() << L() << S() << QString();
}

void TestConnectionFiles::fingerprintSourceOrder() {
    QFETCH(std::optional<QStringList>, processors);
    QFETCH(std::optional<QStringList>, boards);
    QFETCH(std::optional<QString>, mac);
    QFETCH(QString, source);
    testing::RecordingHardware hardware;
    hardware.processors = processors;
    hardware.boards = boards;
    hardware.mac = mac;
    // The fingerprint is the MD5 hex of the source in upper case and always 32 hex characters,
    // even when the source is empty.
    QCOMPARE(fingerprintSource(hardware), source);
    const QString fp = hardwareFingerprint(hardware);
    QCOMPARE(fp, md5Hex(source).toUpper());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(fp).hasMatch());
}

// Disk model and serial come from the fake hardware's raw byte buffers.
void TestConnectionFiles::diskIdentityBuffers_data() {
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("modelText");
    QTest::addColumn<QString>("serialText");
    // Blanks before the serial and NULs after it are dropped.
    QTest::newRow("blanks around serial")
        << QByteArray("WDC WD10") << QByteArray("  AB12CD\0\0", 10) << QStringLiteral("WDC WD10")
        << QStringLiteral("AB12CD");
    // A model of exactly 21 bytes is kept whole.
    QTest::newRow("model fills 21 bytes") << QByteArray("ABCDEFGHIJKLMNOPQRSTU") << QByteArray()
                                          << QStringLiteral("ABCDEFGHIJKLMNOPQRSTU") << QString();
    QTest::newRow("untouched") << QByteArray() << QByteArray() << QString() << QString();
    // A GBK-encoded model is decoded back to the Chinese text.
    QTest::newRow("gbk model") << platform::encodeAnsi(u"希捷") << QByteArray("X")
                               << QStringLiteral("希捷") << QStringLiteral("X");
}

void TestConnectionFiles::diskIdentityBuffers() {
    QFETCH(QByteArray, model);
    QFETCH(QByteArray, serial);
    QFETCH(QString, modelText);
    QFETCH(QString, serialText);
    testing::RecordingHardware hardware;
    hardware.diskModel = model;
    hardware.diskSerial = serial;
    const DiskIdentity disk = readDiskIdentity(hardware);
    QCOMPARE(disk.model, modelText);
    QCOMPARE(disk.serial, serialText);
}

void TestConnectionFiles::linuxHardwareReadsSysfs() {
    QTemporaryDir sys;
    // Writes one file under the fake sysfs root; writeBytes is trusted to create the parent
    // folders the paths need.
    auto put = [&](const QString& tail, const QByteArray& bytes) {
        testing::writeBytes(sys.filePath(tail), bytes);
    };
    // lo and a virtual bridge are passed over; of the physical adapters the
    // lower interface index wins.
    put(QStringLiteral("class/net/lo/address"), "00:00:00:00:00:00\n");
    put(QStringLiteral("class/net/br0/address"), "aa:aa:aa:aa:aa:aa\n");
    put(QStringLiteral("class/net/eth1/address"), "52:54:00:00:00:02\n");
    put(QStringLiteral("class/net/eth1/ifindex"), "3\n");
    put(QStringLiteral("class/net/eth1/device/vendor"), "x\n");
    put(QStringLiteral("class/net/eth0/address"), "52:54:00:ab:cd:ef\n");
    put(QStringLiteral("class/net/eth0/ifindex"), "2\n");
    put(QStringLiteral("class/net/eth0/device/vendor"), "x\n");
    put(QStringLiteral("class/dmi/id/board_serial"), "BSN-42\n");
    put(QStringLiteral("block/loop0/device/model"), "loop\n");
    put(QStringLiteral("block/sda/device/model"), "Samsung SSD 870 EVO 1TB    \n");
    put(QStringLiteral("block/sda/device/serial"), "S6PXNM0T123456\n");
    // LinuxHardware reads from the given root instead of the real /sys.
    platform::LinuxHardware hardware(sys.path());
    QVERIFY(hardware.firstMacAddress());
    // Of eth0 and eth1, eth0 with index 2 is chosen, and its address is returned in upper case.
    QCOMPARE(*hardware.firstMacAddress(), QStringLiteral("52:54:00:AB:CD:EF"));
    QVERIFY(hardware.boardSerials());
    QCOMPARE(*hardware.boardSerials(), QStringList{QStringLiteral("BSN-42")});
    const DiskIdentity disk = readDiskIdentity(hardware);
    QCOMPARE(disk.model, QStringLiteral("Samsung SSD 870 EVO 1"));  // 21 bytes, no terminator
    QCOMPARE(disk.serial, QStringLiteral("S6PXNM0T123456"));

    // A machine without DMI and with a virtio disk whose serial is in block/.
    QTemporaryDir bare;
    // Only a serial directly under block/vda and a vendor file exist: no DMI, no network and no
    // model.
    testing::writeBytes(bare.filePath(QStringLiteral("block/vda/serial")), "overlayblk\n");
    testing::writeBytes(bare.filePath(QStringLiteral("block/vda/device/vendor")), "0x1af4\n");
    platform::LinuxHardware vm(bare.path());
    // Absent sources give an empty optional, not an empty value.
    QVERIFY(!vm.boardSerials());
    QVERIFY(!vm.firstMacAddress());
    // The serial is found directly under the block device when device/ has none, and the model
    // stays empty.
    QCOMPARE(readDiskIdentity(vm).serial, QStringLiteral("overlayblk"));
    QCOMPARE(readDiskIdentity(vm).model, QString());
    // The processor identifier is stable and has the management service's form.
    const QString id = platform::cpuidProcessorId();
    QCOMPARE(platform::cpuidProcessorId(), id);
    QVERIFY(id.isEmpty() ||
            QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(id).hasMatch());
}

void TestConnectionFiles::diskIdentityOfEachKind_data() {
    // Each row lists sysfs paths and their contents alternately; paths are relative to the
    // temporary root.
    QTest::addColumn<QStringList>("files");  // path, then content, repeated
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("serial");
    // A binary page file: a header, then a blank-padded serial followed by NULs; the expected
    // serial has neither blanks nor NULs.
    const QByteArray page = QByteArray("\x00\x80\x00\x14", 4) + "    WD-WCC4N1234567\0\0";
    QTest::newRow("sata: serial only in vpd page 80")
        << QStringList{QStringLiteral("block/sda/device/model"),
                       QStringLiteral("WDC WD10EZEX-08W\n"),
                       QStringLiteral("block/sda/device/vpd_pg80"), QString::fromLatin1(page)}
        << QStringLiteral("WDC WD10EZEX-08W") << QStringLiteral("WD-WCC4N1234567");
    // NVMe model and serial lose their trailing blanks, and the model is cut to 21 bytes: "Samsung
    // SSD 980 PRO 1".
    QTest::newRow("nvme: model and serial of the controller")
        << QStringList{QStringLiteral("block/nvme0n1/device/model"),
                       QStringLiteral("Samsung SSD 980 PRO 1TB                 \n"),
                       QStringLiteral("block/nvme0n1/device/serial"),
                       QStringLiteral("S5GXNF0R123456K     \n")}
        << QStringLiteral("Samsung SSD 980 PRO 1") << QStringLiteral("S5GXNF0R123456K");
    // The row name says this page is of another kind, so its bytes must not be taken as a serial.
    QTest::newRow("vpd page of another kind is not a serial")
        << QStringList{QStringLiteral("block/sdb/device/model"), QStringLiteral("X\n"),
                       QStringLiteral("block/sdb/device/vpd_pg80"),
                       QString::fromLatin1(QByteArray("\x00\x83\x00\x04"
                                                      "ABCD",
                                                      8))}
        << QStringLiteral("X") << QString();
    // The row name says the declared length runs past the end of the file, so only the bytes
    // present, "AB", are used.
    QTest::newRow("page length beyond the file")
        << QStringList{QStringLiteral("block/sdc/device/model"), QStringLiteral("Y\n"),
                       QStringLiteral("block/sdc/device/vpd_pg80"),
                       QString::fromLatin1(QByteArray("\x00\x80\xff\xff"
                                                      "AB",
                                                      6))}
        << QStringLiteral("Y") << QStringLiteral("AB");
}

void TestConnectionFiles::diskIdentityOfEachKind() {
    QFETCH(QStringList, files);
    QFETCH(QString, model);
    QFETCH(QString, serial);
    QTemporaryDir sys;
    // Steps two at a time; the i + 1 bound skips a trailing path that has no content.
    for (qsizetype i = 0; i + 1 < files.size(); i += 2)
        testing::writeBytes(sys.filePath(files[i]), files[i + 1].toLatin1());
    platform::LinuxHardware hardware(sys.path());
    const DiskIdentity disk = readDiskIdentity(hardware);
    QCOMPARE(disk.model, model);
    QCOMPARE(disk.serial, serial);
}

// Runs under a QCoreApplication, since no widgets are created.
QTEST_GUILESS_MAIN(TestConnectionFiles)
#include "tst_connection_files.moc"
