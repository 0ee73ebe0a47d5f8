#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "platform/posix_file.h"
#include "service/config_policy.h"
#include "service/supervisor.h"
#include "support/recorders.h"

namespace {

const QByteArray kSecret = "root:SECRET-LINE-OF-A-ROOT-FILE\n";

}  // namespace

class TestServiceParts final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readBeneathFollowsNoLink_data();
    void readBeneathFollowsNoLink();
    void engineConfigHoldsTheFilesInline();
    void swappedFilesNeverLeakOutside();
    void accountAskedToTakeAResponse();
    void restartWaitsLongerEachTime_data();
    void restartWaitsLongerEachTime();
};

// The operator's files are opened step by step below their folder: a link
// anywhere on the way, a FIFO, a second name or ".." reads nothing.
void TestServiceParts::readBeneathFollowsNoLink_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("read");
    QTest::newRow("a file") << "file"
                            << "config/a.crt" << true;
    QTest::newRow("a link to a file outside") << "link"
                                              << "config/link.crt" << false;
    QTest::newRow("a link to a file inside") << "inner link"
                                             << "config/inner.crt" << false;
    QTest::newRow("a folder that is a link") << "folder link"
                                             << "linked/a.crt" << false;
    QTest::newRow("a FIFO") << "fifo"
                            << "config/fifo" << false;
    QTest::newRow("a hard link") << "hard link"
                                 << "config/hard.crt" << false;
    QTest::newRow("climbing out") << "file"
                                  << "config/../config/a.crt" << false;
    QTest::newRow("a full path") << "file"
                                 << "/etc/hostname" << false;
    QTest::newRow("too large") << "large"
                               << "config/large" << false;
}

void TestServiceParts::readBeneathFollowsNoLink() {
    QFETCH(QString, setup);
    QFETCH(QString, name);
    QFETCH(bool, read);
    QTemporaryDir outside;
    QTemporaryDir dir;
    const QString secret = outside.filePath(QStringLiteral("secret"));
    testing::writeBytes(secret, kSecret);
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    testing::writeBytes(dir.filePath(QStringLiteral("config/a.crt")), "A\n");
    if (setup == u"link")
        QVERIFY(QFile::link(secret, dir.filePath(QStringLiteral("config/link.crt"))));
    if (setup == u"inner link")
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("config/a.crt")),
                            dir.filePath(QStringLiteral("config/inner.crt"))));
    if (setup == u"folder link")
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("config")),
                            dir.filePath(QStringLiteral("linked"))));
    if (setup == u"fifo")
        QCOMPARE(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("config/fifo"))).constData(),
                        0600),
                 0);
    if (setup == u"hard link")
        QCOMPARE(
            link(QFile::encodeName(dir.filePath(QStringLiteral("config/a.crt"))).constData(),
                 QFile::encodeName(dir.filePath(QStringLiteral("config/hard.crt"))).constData()),
            0);
    if (setup == u"large")
        testing::writeBytes(dir.filePath(QStringLiteral("config/large")), QByteArray(2000, 'x'));
    const auto bytes = platform::readFileBeneath(QFile::encodeName(dir.path()).toStdString(),
                                                 QFile::encodeName(name).toStdString(), 1000);
    QCOMPARE(bytes.ok(), read);
    if (read) QCOMPARE(*bytes, QByteArray("A\n"));
}

// openvpn reads one file the service wrote, 0600 in run/engine/, with every
// file the operator's configuration names inline.
void TestServiceParts::engineConfigHoldsTheFilesInline() {
    QTemporaryDir dir;
    const QString install = dir.filePath(QStringLiteral("inst"));
    QDir().mkpath(install + QStringLiteral("/run/engine"));
    testing::writeBytes(
        install + QStringLiteral("/config.ovpn"),
        "client\r\ndev tap\r\nremote 192.0.2.1\r\nca ca.crt\r\nauth-user-pass pwd.txt\r\n"
        "script-security 2\r\nstatus status\r\n");
    testing::writeBytes(install + QStringLiteral("/ca.crt"), "CERT\n");
    testing::writeBytes(install + QStringLiteral("/pwd.txt"), "alice\r\ns3cret\r\n0\r\n");
    const service::Paths paths{QFile::encodeName(install).toStdString(),
                               "/nonexistent/bin/openvpnserv"};
    const auto config = service::writeEngineConfig(paths);
    QVERIFY2(config, qPrintable(config.detail()));
    QCOMPARE(QString::fromStdString(config->file),
             install + QStringLiteral("/run/engine/config.ovpn"));
    QVERIFY(!config->asksForPassword);
    QCOMPARE(testing::fileBytes(install + QStringLiteral("/run/engine/config.ovpn")),
             QByteArray("client\ndev \"tap\"\nremote \"192.0.2.1\"\n<ca>\nCERT\n</ca>\n"
                        "<auth-user-pass>\nalice\ns3cret\n</auth-user-pass>\n"));
    struct stat st {};
    QCOMPARE(stat(config->file.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
}

// openvpn started again to take the response to the server's question asks
// for the account over the management interface: nothing of pwd.txt is in
// what it reads.
void TestServiceParts::accountAskedToTakeAResponse() {
    QTemporaryDir dir;
    const QString install = dir.filePath(QStringLiteral("inst"));
    QDir().mkpath(install + QStringLiteral("/run/engine"));
    testing::writeBytes(install + QStringLiteral("/config.ovpn"),
                        "client\r\nremote 192.0.2.1\r\nauth-user-pass pwd.txt\r\n");
    testing::writeBytes(install + QStringLiteral("/pwd.txt"), "alice\r\ns3cret\r\n");
    const service::Paths paths{QFile::encodeName(install).toStdString(),
                               "/nonexistent/bin/openvpnserv"};
    const auto config = service::writeEngineConfig(paths, service::AccountFrom::Management);
    QVERIFY2(config, qPrintable(config.detail()));
    QVERIFY(config->asksForPassword);
    QCOMPARE(testing::fileBytes(install + QStringLiteral("/run/engine/config.ovpn")),
             QByteArray("client\nremote \"192.0.2.1\"\nauth-user-pass\n"));
    // As the profile says again afterwards.
    QVERIFY(!service::writeEngineConfig(paths)->asksForPassword);
}

// config.ovpn and the file it names are swapped for links to a root file
// again and again while the service prepares openvpn's configuration: the
// root file's content never reaches what openvpn reads, nor the reason of a
// refusal.
void TestServiceParts::swappedFilesNeverLeakOutside() {
    QTemporaryDir outside;
    QTemporaryDir dir;
    const QString secret = outside.filePath(QStringLiteral("shadow"));
    testing::writeBytes(secret, kSecret);
    const QString install = dir.filePath(QStringLiteral("inst"));
    QDir().mkpath(install + QStringLiteral("/run/engine"));
    const QByteArray good = "client\ndev tap\nremote 192.0.2.1\nca ca.crt\n";
    const QString config = install + QStringLiteral("/config.ovpn");
    const QString ca = install + QStringLiteral("/ca.crt");
    testing::writeBytes(config, good);
    testing::writeBytes(ca, "CERT\n");
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        const QByteArray c = QFile::encodeName(config), k = QFile::encodeName(ca);
        const QByteArray s = QFile::encodeName(secret);
        const QByteArray tc = c + ".t", tk = k + ".t";
        for (int i = 0; !done; ++i) {
            if (i % 2) {
                unlink(tc.constData());
                if (symlink(s.constData(), tc.constData()) != 0) continue;
                rename(tc.constData(), c.constData());
                unlink(tk.constData());
                if (symlink(s.constData(), tk.constData()) != 0) continue;
                rename(tk.constData(), k.constData());
                usleep(200);
            } else {
                testing::writeBytes(config + QStringLiteral(".t"), good);
                rename(tc.constData(), c.constData());
                testing::writeBytes(ca + QStringLiteral(".t"), "CERT\n");
                rename(tk.constData(), k.constData());
                usleep(200);
            }
        }
    });
    const service::Paths paths{QFile::encodeName(install).toStdString(),
                               "/nonexistent/bin/openvpnserv"};
    int written = 0;
    for (int i = 0; i < 300; ++i) {
        const auto result = service::writeEngineConfig(paths);
        QVERIFY(!result.detail().contains(QStringLiteral("SECRET")));
        if (result) {
            ++written;
            QVERIFY(!testing::fileBytes(QString::fromStdString(result->file)).contains("SECRET"));
        }
    }
    done = true;
    swapper.join();
    qInfo("%d of 300 preparations found the files in place", written);
}

void TestServiceParts::restartWaitsLongerEachTime_data() {
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("seconds");
    const int table[][2] = {{0, 1}, {1, 2}, {2, 4}, {5, 32}, {6, 60}, {7, 60}, {1000, 60}};
    for (const auto& row : table) QTest::addRow("attempt %d", row[0]) << row[0] << row[1];
}

void TestServiceParts::restartWaitsLongerEachTime() {
    QFETCH(int, attempt);
    QFETCH(int, seconds);
    QCOMPARE(service::restartDelaySeconds(attempt), seconds);
}

QTEST_GUILESS_MAIN(TestServiceParts)
#include "tst_service_parts.moc"
