/*
 * Starts each edition's built program as a real process to check how a second copy behaves while a
 * first one holds its instance lock. program() builds the executable path under CONSOLE_BUILD_DIR,
 * and holdsOpen() scans the symlinks under /proc/<pid>/fd to tell when the first copy has opened
 * its lock file. A second copy starts only after that: an edition with single_instance must exit
 * with code 0 within 5 s, and any other edition must still be running after 1.5 s. Given --import
 * and a profile, a second copy of edition A keeps running instead of exiting.
 */
#include <QDir>
#include <QProcess>
#include <QTest>

#include "editions/profile.h"
#include "platform/instance.h"

namespace {

// The executable sits in a folder named after the deliverable:
// <build>/editions/<letter>/<deliverable>/<deliverable>.
QString program(const editions::EditionProfile& profile) {
    const QString deliverable = profile.deliverable.toString();
    return qEnvironmentVariable("CONSOLE_BUILD_DIR") + QStringLiteral("/editions/") +
           QChar::fromLatin1(profile.edition) + u'/' + deliverable + u'/' + deliverable;
}

// Whether the process holds the file open (the copy's instance lock).
bool holdsOpen(qint64 pid, const QString& path) {
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // Each open descriptor is a symlink under /proc/<pid>/fd, so System is needed to list it;
    // descriptors for pipes or sockets simply fail the comparison.
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == path) return true;
    return false;
}

}  // namespace

class TestPrograms final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondCopy_data();
    void secondCopy();
    void secondCopyWithAProfileImportsIt();
};

void TestPrograms::secondCopy_data() {
    QTest::addColumn<const editions::EditionProfile*>("profile");
    // One row per edition, named by its edition letter.
    for (const auto* profile : editions::kAllEditions)
        QTest::newRow(QByteArray(1, profile->edition).constData()) << profile;
}

void TestPrograms::secondCopy() {
    QFETCH(const editions::EditionProfile*, profile);
    QProcess first;
    first.start(program(*profile), {});
    QVERIFY(first.waitForStarted());
    // Up once it holds its instance lock, however slow the start.
    const QString lock = platform::instanceLockPath(profile->deliverable.toString(),
                                                    QChar::fromLatin1(profile->edition),
                                                    QFileInfo(program(*profile)).canonicalPath());
    QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(first.processId(), lock), 20000);
    QCOMPARE(first.state(), QProcess::Running);

    QProcess second;
    second.start(program(*profile), {});
    QVERIFY(second.waitForStarted());
    if (profile->single_instance) {
        // Ends at once, before any window, without a message.
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitCode(), 0);
    } else {
        // Several copies may run side by side.
        QVERIFY(!second.waitForFinished(1500));
        second.kill();
        second.waitForFinished();
    }
    // In both cases the first copy must still be running after the second one starts.
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

// A profile double-clicked while the console runs: the copy that would end
// at once shows the import instead, and ends with it.
void TestPrograms::secondCopyWithAProfileImportsIt() {
    const editions::EditionProfile& profile = editions::kEditionA;
    QVERIFY(profile.single_instance);
    QProcess first;
    first.start(program(profile), {});
    QVERIFY(first.waitForStarted());
    const QString lock = platform::instanceLockPath(profile.deliverable.toString(),
                                                    QChar::fromLatin1(profile.edition),
                                                    QFileInfo(program(profile)).canonicalPath());
    QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(first.processId(), lock), 20000);
    QProcess second;
    second.start(program(profile), {QStringLiteral("--import"),
                                    qEnvironmentVariable("CONSOLE_SOURCE_DIR") +
                                        QStringLiteral("/tests/app/provider_profile.ovpn")});
    QVERIFY(second.waitForStarted());
    // Still running after 1.5 s shows that this copy did not end at once, as the single-instance
    // case in secondCopy does.
    QVERIFY(!second.waitForFinished(1500));
    second.kill();
    second.waitForFinished();
    first.kill();
    first.waitForFinished();
}

QTEST_GUILESS_MAIN(TestPrograms)
#include "tst_programs.moc"
