/*
 * Runs parts of the console under faults from outside it: a tmpfs remounted read-only or filled
 * up, a service wrapper that never returns, a writer process that dies before its save commits,
 * and a log file removed between refreshes. Mount wraps mount(2) and umount2 in a scope object.
 * Tests that need a mount skip when it fails, which happens without root. Each fault test then
 * checks that the operation reports failure, that no success message was recorded and that the
 * files on disk still hold their earlier bytes.
 */
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSaveFile>
#include <QTest>
#include <QTimer>

#include "connection/connection_dialog.h"
#include "engine/service_control.h"
#include "platform/process.h"
#include "platform/textfile.h"
#include "settings/password_dialog.h"
#include "shell/log_model.h"
#include "shell/main_window.h"
#include "support/recorders.h"
#include "support/widgets.h"

using testing::fileBytes;
using testing::writeBytes;

namespace {

// A small tmpfs over a folder, for a disk that is full or read-only; nothing
// when this process may not mount.
class Mount final {
public:
    // The folder is created first because mount needs an existing target; a failed mount leaves
    // mounted_ false and the object does nothing.
    Mount(const QString& folder, const char* options) : folder_(folder) {
        QDir().mkpath(folder);
        mounted_ =
            ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options) == 0;
    }
    // MNT_DETACH unmounts lazily, so the tmpfs goes even while a file in it is still open; only a
    // mount this object made is undone.
    ~Mount() {
        if (mounted_) ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    // Always passes MS_RDONLY with MS_REMOUNT, so this can only make the existing tmpfs read-only;
    // it returns false when the kernel refuses.
    bool remount(const char* options) {
        return ::mount("tmpfs", QFile::encodeName(folder_).constData(), "tmpfs",
                       MS_REMOUNT | MS_RDONLY, options) == 0;
    }
    bool ok() const { return mounted_; }

private:
    QString folder_;
    bool mounted_ = false;
};

}  // namespace

class TestFaults final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readOnlyInstallDirectory();
    void fullDisk();
    void startProcessThatNeverEnds();
    void saveCutShortKeepsTheOldFile();
    void logDeletedAndRecreatedBetweenTicks();
};

void TestFaults::readOnlyInstallDirectory() {
    testing::Rig rig(editions::kEditionA);
    Mount mount(rig.installDir, "size=1m");
    if (!mount.ok()) QSKIP("cannot mount a tmpfs here (needs root)");
    // The old files are written while the tmpfs is still writable, so the read-only remount below
    // fixes known content to compare against.
    writeBytes(rig.path(QStringLiteral("/config.ovpn")), "old config\r\n");
    writeBytes(rig.path(QStringLiteral("/pwd.txt")), "old\r\n");
    QVERIFY(mount.remount("size=1m"));
    connection::ConnectionDialog d(rig.context, nullptr);
    d.show();
    testing::fillConnectionDialog(&d);
    // save() must return false and keep the dialog open, and neither file may be truncated or
    // replaced.
    QVERIFY(!d.save());
    QVERIFY(rig.messages.shown.back().text.startsWith(QStringLiteral("无法保存文件")));
    QVERIFY(!rig.messages.texts().contains(QStringLiteral("保存成功")));
    QVERIFY(d.isVisible());
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/config.ovpn"))), QByteArray("old config\r\n"));
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/pwd.txt"))), QByteArray("old\r\n"));
}

void TestFaults::fullDisk() {
    testing::Rig rig(editions::kEditionA);
    const QString etc = QFileInfo(rig.context.settingsPath).absolutePath();
    Mount mount(etc, "size=16k");
    if (!mount.ok()) QSKIP("cannot mount a tmpfs here (needs root)");
    writeBytes(rig.context.settingsPath, "old\r\n0\r\n");
    {
        // Writes 4096-byte blocks until a write comes up short or a flush fails, leaving the 16k
        // tmpfs with no free space; the closing brace closes the filler before the dialog runs.
        QFile filler(etc + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    settings::PasswordDialog d(rig.context, nullptr);
    d.show();
    d.findChild<QLineEdit*>(QStringLiteral("txt_old"))->setText(QStringLiteral("old"));
    const QString big(20000, u'n');  // more than the disk has left
    d.findChild<QLineEdit*>(QStringLiteral("txt_new"))->setText(big);
    d.findChild<QLineEdit*>(QStringLiteral("txt_renew"))->setText(big);
    // change() must fail when the settings file cannot be written, and the file must keep its two
    // old lines.
    QVERIFY(!d.change());
    QVERIFY(!rig.messages.texts().contains(QStringLiteral("设置成功")));
    QVERIFY(d.isVisible());
    QCOMPARE(fileBytes(rig.context.settingsPath), QByteArray("old\r\n0\r\n"));
}

void TestFaults::startProcessThatNeverEnds() {
    testing::Rig rig(editions::kEditionA);
    // A wrapper whose start never ends.
    QDir().mkpath(rig.path(QStringLiteral("/bin")));
    // The wrapper sleeps 30 s, far beyond the 1500 ms start bound set below, so only the bound can
    // end the start.
    writeBytes(rig.path(QStringLiteral("/bin/openvpnserv")), "#!/bin/sh\nexec sleep 30\n");
    QFile::setPermissions(rig.path(QStringLiteral("/bin/openvpnserv")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    platform::LinuxProcessControl real;
    platform::Services services{real, rig.messages, rig.desktop, rig.hardware,
                                [] { return std::make_unique<testing::RecordingTray>(); }};
    editions::ConsoleContext context{editions::kEditionA, rig.installDir, rig.context.settingsPath,
                                     services};
    shell::MainWindow window(context);
    window.startUp();
    window.serviceControl().setStartBound(std::chrono::milliseconds(1500));
    // The window keeps painting while it waits: a timer of the window ticks.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] { ++ticks; });
    // A 50 ms timer gives about 30 ticks over a 1.5 s wait; requiring at least 10 shows that the
    // event loop kept running while the start waited.
    ticker.start(50);
    QElapsedTimer clock;
    clock.start();
    window.findChild<QAction*>(QStringLiteral("start"))->trigger();
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(ticks >= 10);
    QVERIFY(!rig.messages.texts().contains(QStringLiteral("VPN服务启动成功！")));
    QVERIFY(rig.messages.shown.back().text.contains(QStringLiteral("没有结束")));
    // Kills the sleeping wrapper so that it does not outlive the test.
    QProcess::execute(QStringLiteral("pkill"),
                      {QStringLiteral("-f"), rig.path(QStringLiteral("/bin/openvpnserv"))});
}

void TestFaults::saveCutShortKeepsTheOldFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pwd.txt"));
    writeBytes(path, "old\r\n");
    // The child writes through QSaveFile, which replaces the target only on commit(); _exit ends
    // the child without commit() or destructors, as a crash would.
    const pid_t child = fork();
    if (child == 0) {
        // The process dies after the new content is written, before the commit.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("new content\r\n");
            file.flush();
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The parent must still see the original bytes, because the uncommitted write never reached
    // the path.
    QCOMPARE(fileBytes(path), QByteArray("old\r\n"));
}

void TestFaults::logDeletedAndRecreatedBetweenTicks() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.log"));
    // Three header lines precede the entry; the test expects the text after the timestamp, with
    // its leading space, in cell(1, 3).
    const QByteArray header = "h\r\nh\r\nh\r\n";
    writeBytes(path, header + "Thu Dec 10 12:34:56 2020 first\r\n");
    shell::LogModel model;
    model.refreshFrom(path, editions::MonthNames::Short);
    QFile::remove(path);
    model.refreshFrom(path, editions::MonthNames::Short);  // gone: rows stay
    QCOMPARE(model.cell(1, 3), QStringLiteral(" first"));
    // The recreated file with a new entry replaces the kept row on the next refresh.
    writeBytes(path, header + "Fri Dec 11 08:00:00 2020 second\r\n");
    model.refreshFrom(path, editions::MonthNames::Short);
    QCOMPARE(model.cell(1, 3), QStringLiteral(" second"));
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
