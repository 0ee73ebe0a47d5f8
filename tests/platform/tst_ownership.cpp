/*
 * Tests fileStatusBelow, which reports the owner, mode and link count of a file below an install
 * directory, and the system user lookups. Each case builds a fresh Layout in a temporary
 * directory: an install folder, a state folder and an unrelated folder, all seeded with small
 * files. The data-driven test makes at most two symbolic links. It expects only an absolute link
 * that the expected owner made in the install directory and that leads into the state folder to be
 * followed. Every other link, a missing file, a directory, and paths with '..' or an empty part
 * yield the listed Failure.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/ownership.h"

using platform::Failure;

namespace {

// An install directory beside the folder its package links lead into, as
// /opt/<deliverable> and /var/lib/<deliverable> are, and a folder elsewhere.
struct Layout {
    Layout() {
        QDir(dir.path()).mkpath(QStringLiteral("install"));
        QDir(dir.path()).mkpath(QStringLiteral("state/config"));
        QDir(dir.path()).mkpath(QStringLiteral("elsewhere"));
        for (const char* file : {"install/config.ovpn", "state/config.ovpn", "state/config/pwd.txt",
                                 "elsewhere/config.ovpn"})
            write(QString::fromLatin1(file));
    }
    // Every path the tests use is built here, as a relative tail joined onto the temporary root.
    QString at(const QString& tail) const { return dir.path() + u'/' + tail; }
    void write(const QString& tail) const {
        QFile file(at(tail));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("client\r\n");
    }
    // A link in the install directory; `target` "state/..." and
    // "elsewhere/..." stand for absolute paths there.
    void link(const QString& name, const QString& target) const {
        // Targets starting with '/' or '.' are kept as written, so '../state/config.ovpn' stays a
        // relative link. Anything else becomes an absolute path below the temporary root.
        const QString to = target.startsWith(u'/') || target.startsWith(u'.') ? target : at(target);
        QFile::remove(at(name));
        QVERIFY(QFile::link(to, at(name)));
    }
    // The expected owner defaults to the running user, who creates every file and link here. The
    // state folder is the one place links may lead.
    platform::InstallLinks links(uid_t owner = ::getuid()) const {
        return {owner, at(QStringLiteral("state"))};
    }

    QTemporaryDir dir;
};

}  // namespace

class TestOwnership final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void followsOnlyThePackagesLinks_data();
    void followsOnlyThePackagesLinks();
    void reportsTheOwner();
    void systemUsers();
};

void TestOwnership::followsOnlyThePackagesLinks_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("linkName");    // empty: no link made
    QTest::addColumn<QString>("linkTarget");  // below the test folder, or as written
    QTest::addColumn<bool>("linkOfAnother");  // made by someone but the package's owner
    QTest::addColumn<int>("failure");         // -1: read
    const QString config = QStringLiteral("config.ovpn");
    const int read = -1;
    QTest::newRow("file in the install directory")
        << config << QString() << QString() << false << read;
    QTest::newRow("package link into its folder")
        << config << config << QStringLiteral("state/config.ovpn") << false << read;
    QTest::newRow("package link to a folder, the file below it")
        << QStringLiteral("config/pwd.txt") << QStringLiteral("config")
        << QStringLiteral("state/config") << false << read;
    QTest::newRow("link someone else made")
        << config << config << QStringLiteral("state/config.ovpn") << true
        << int(Failure::WrongKind);
    QTest::newRow("link out of the package's folder")
        << config << config << QStringLiteral("elsewhere/config.ovpn") << false
        << int(Failure::WrongKind);
    QTest::newRow("link out through ..")
        << config << config << QStringLiteral("state/../elsewhere/config.ovpn") << false
        << int(Failure::WrongKind);
    QTest::newRow("relative link") << config << config << QStringLiteral("../state/config.ovpn")
                                   << false << int(Failure::WrongKind);
    // The package's link into the state folder is followed here, but the entry it reaches is
    // itself a link leading elsewhere, and that second link must be refused.
    QTest::newRow("link in the package's folder")
        << config << QStringLiteral("state/config.ovpn") << QStringLiteral("elsewhere/config.ovpn")
        << false << int(Failure::WrongKind);
    QTest::newRow("link below a folder")
        << QStringLiteral("config/pwd.txt") << QStringLiteral("state/config/pwd.txt")
        << QStringLiteral("elsewhere/config.ovpn") << false << int(Failure::WrongKind);
    QTest::newRow("missing") << QStringLiteral("ca.crt") << QString() << QString() << false
                             << int(Failure::NotFound);
    // The link belongs to the package and leads into the state folder, yet it reaches a directory,
    // so the kind is wrong.
    QTest::newRow("folder where the file belongs")
        << QStringLiteral("config") << QStringLiteral("config") << QStringLiteral("state/config")
        << false << int(Failure::WrongKind);
    // Both paths are refused by their shape, even though '../state/config.ovpn' names a file that
    // exists.
    QTest::newRow("way up") << QStringLiteral("../state/config.ovpn") << QString() << QString()
                            << false << int(Failure::Refused);
    QTest::newRow("empty part") << QStringLiteral("config//pwd.txt") << QString() << QString()
                                << false << int(Failure::Refused);
}

void TestOwnership::followsOnlyThePackagesLinks() {
    QFETCH(QString, relative);
    QFETCH(QString, linkName);
    QFETCH(QString, linkTarget);
    QFETCH(bool, linkOfAnother);
    QFETCH(int, failure);
    Layout layout;
    if (!linkName.isEmpty()) {
        const QString name = linkName.startsWith(QStringLiteral("state/"))
                                 ? linkName
                                 : QStringLiteral("install/") + linkName;
        // For example, relative 'config/pwd.txt' first links install/config to state/config. The
        // lookup then enters the state folder through the package's link before it meets the
        // second link.
        if (linkName.startsWith(QStringLiteral("state/"))) {
            // The install directory's link is the package's; the one it
            // leads to is not.
            layout.link(QStringLiteral("install/") + relative.section(u'/', 0, 0),
                        QStringLiteral("state/") + relative.section(u'/', 0, 0));
        }
        layout.link(name, linkTarget);
    }
    // One more than the running user makes every link someone else's, because the running user
    // created them.
    const auto links = layout.links(linkOfAnother ? ::getuid() + 1 : ::getuid());
    const auto status =
        platform::fileStatusBelow(layout.at(QStringLiteral("install")), relative, links);
    if (failure < 0) {
        QVERIFY2(status, qPrintable(status.detail()));
        // A successful status describes a regular file that the running user owns and that has
        // exactly one name.
        QCOMPARE(status->owner, ::getuid());
        QVERIFY(S_ISREG(status->mode));
        QCOMPARE(status->names, nlink_t(1));
    } else {
        QVERIFY(!status);
        QCOMPARE(int(status.why()), failure);
    }
}

void TestOwnership::reportsTheOwner() {
    Layout layout;
    const QString install = layout.at(QStringLiteral("install"));
    const QString file = layout.at(QStringLiteral("install/config.ovpn"));
    // Mode 0660 and a second hard link give values the status must report: mode bits 0660 and a
    // link count of 2.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0660) == 0);
    QVERIFY(::link(QFile::encodeName(file).constData(),
                   QFile::encodeName(layout.at(QStringLiteral("install/second"))).constData()) ==
            0);
    auto status = platform::fileStatusBelow(install, QStringLiteral("config.ovpn"), layout.links());
    QVERIFY(status);
    QCOMPARE(status->mode & 0777, mode_t(0660));
    QCOMPARE(status->names, nlink_t(2));
    // A FIFO is looked at, never opened for reading: nothing blocks.
    QVERIFY(::mkfifo(QFile::encodeName(layout.at(QStringLiteral("install/fifo"))).constData(),
                     0600) == 0);
    status = platform::fileStatusBelow(install, QStringLiteral("fifo"), layout.links());
    QCOMPARE(status.why(), Failure::WrongKind);
    if (::getuid() != 0) QSKIP("giving a file to another user needs root");
    QVERIFY(::chown(QFile::encodeName(file).constData(), 4242, 4242) == 0);
    status = platform::fileStatusBelow(install, QStringLiteral("config.ovpn"), layout.links());
    QVERIFY(status);
    QCOMPARE(status->owner, uid_t(4242));
}

void TestOwnership::systemUsers() {
    platform::SystemOwnership system;
    QCOMPARE(system.currentUser(), ::getuid());
    // root must map to uid 0, and an unknown name must yield an empty optional.
    QCOMPARE(system.userId(QStringLiteral("root")), std::optional<uid_t>(0));
    QCOMPARE(system.userId(QStringLiteral("no-such-user-here")), std::nullopt);
}

QTEST_GUILESS_MAIN(TestOwnership)
#include "tst_ownership.moc"
