// How a profile reaches the import from outside: the command line, the
// package's desktop entry and the type it declares for profiles.
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTest>

#include "app/console.h"

namespace {

// The path is taken relative to CONSOLE_SOURCE_DIR, so the test reads the packaging files from the
// source tree.
QString sourceFile(const char* tail) {
    return qEnvironmentVariable("CONSOLE_SOURCE_DIR") + u'/' + QString::fromLatin1(tail);
}

}  // namespace

class TestProfileOpening final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void commandLine_data();
    void commandLine();
    void desktopEntryOpensProfiles();
    void profileType_data();
    void profileType();

private:
    // Kept for the whole test case, because XDG_DATA_DIRS points into it for every profileType
    // row.
    QTemporaryDir data_;
};

// The package's type file, as the desktop finds it in a data folder of its
// own before the system's.
void TestProfileOpening::initTestCase() {
    QVERIFY(data_.isValid());
    QVERIFY(QDir().mkpath(data_.filePath(QStringLiteral("mime/packages"))));
    QVERIFY(QFile::copy(sourceFile("packaging/openvpn-profile.xml"),
                        data_.filePath(QStringLiteral("mime/packages/halvex.xml"))));
    // Placing the temporary folder first in XDG_DATA_DIRS lets this process's mime database find
    // the copied type file ahead of the system folders; it is set before any row queries the
    // database.
    qputenv("XDG_DATA_DIRS",
            (data_.path() + QStringLiteral(":/usr/local/share:/usr/share")).toUtf8());
}

void TestProfileOpening::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("profile");
    const QString here = QDir::currentPath();
    // With no --import there is no profile, which value_or turns into an empty string.
    QTest::newRow("none") << QStringList{QStringLiteral("halvex")} << QString();
    // What "--import %f" leaves when the desktop starts the console alone.
    QTest::newRow("--import alone")
        << QStringList{QStringLiteral("halvex"), QStringLiteral("--import")} << QString();
    // An absolute path with spaces and non-ASCII characters comes back unchanged.
    QTest::newRow("absolute") << QStringList{QStringLiteral("halvex"), QStringLiteral("--import"),
                                             QStringLiteral("/home/op/我的 VPN.ovpn")}
                              << QStringLiteral("/home/op/我的 VPN.ovpn");
    // A relative path is resolved against the current folder, so dl/vpn.conf becomes <current
    // folder>/dl/vpn.conf.
    QTest::newRow("relative") << QStringList{QStringLiteral("halvex"), QStringLiteral("--import"),
                                             QStringLiteral("dl/vpn.conf")}
                              << here + QStringLiteral("/dl/vpn.conf");
    // An argument after --import that starts with -- is not taken as a file.
    QTest::newRow("an option, no file")
        << QStringList{QStringLiteral("halvex"), QStringLiteral("--import"),
                       QStringLiteral("--something")}
        << QString();
}

void TestProfileOpening::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, profile);
    QCOMPARE(app::profileToImport(arguments).value_or(QString()), profile);
}

void TestProfileOpening::desktopEntryOpensProfiles() {
    QFile entry(sourceFile("packaging/console.desktop.in"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArrayList lines = entry.readAll().split('\n');
    // Whole lines are matched, with the @DELIVERABLE@ placeholders still in place; %f hands the
    // opened file to --import.
    QVERIFY(lines.contains("Exec=/opt/@DELIVERABLE@/@DELIVERABLE@ --import %f"));
    QVERIFY(lines.contains("MimeType=application/x-openvpn-profile;"));
}

// *.ovpn by its name; a *.conf only by a profile's content, so that the
// console claims no other program's .conf files.
void TestProfileOpening::profileType_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("profile");
    // The lines of a client profile; the .conf rows show that detection rests on this content and
    // not on the extension alone.
    const QByteArray client = "client\ndev tun\nproto udp\nremote vpn.example.net 1194\n";
    QTest::newRow("ovpn") << QStringLiteral("vpn.ovpn") << QByteArray("anything\n") << true;
    QTest::newRow("conf profile") << QStringLiteral("vpn.conf") << client << true;
    // Comments, blank lines and CR LF endings before client still count as a profile.
    QTest::newRow("conf, comments first, CR LF")
        << QStringLiteral("office.conf")
        << QByteArray("# office\r\n\r\nclient\r\nremote 198.51.100.7 443 tcp\r\n") << true;
    // The word client inside another format does not make a file a profile.
    QTest::newRow("nginx") << QStringLiteral("site.conf")
                           << QByteArray("server {\n  listen 80;\n  server_name client;\n}\n")
                           << false;
    QTest::newRow("resolver") << QStringLiteral("resolv.conf")
                              << QByteArray("nameserver 192.0.2.53\nsearch example.net\n") << false;
    // A server config without a client line must not match.
    QTest::newRow("openvpn server")
        << QStringLiteral("server.conf")
        << QByteArray("port 1194\nproto udp\ndev tun\nserver 10.8.0.0 255.255.255.0\n") << false;
}

void TestProfileOpening::profileType() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, profile);
    QTemporaryDir dir;
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file.fileName());
    QCOMPARE(type.name() == QStringLiteral("application/x-openvpn-profile"), profile);
    if (profile) QVERIFY(type.inherits(QStringLiteral("text/plain")));
}

QTEST_GUILESS_MAIN(TestProfileOpening)
#include "tst_profile_opening.moc"
