/*
 * Tests the console's settings dialogs and its operator notice against a testing::Rig. The rig
 * records shown messages and started processes, and its context carries the settings file path and
 * the startOnBoot flag. The settings file is CR LF text whose first line is the password; in
 * edition A a second line holds 0 or 1. PasswordDialog checks the old password against the whole
 * first line, validates the new one and its confirmation, and rewrites the file. StartOnBootDialog
 * starts a command with auto or demand and writes that line. Refusals leave the file untouched and
 * the dialog open.
 */
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "settings/console_settings.h"
#include "settings/operators.h"
#include "settings/password_dialog.h"
#include "settings/start_on_boot_dialog.h"
#include "support/recorders.h"
#include "support/widgets.h"

using namespace settings;
using testing::crlf;
using testing::fileBytes;
using testing::writeBytes;

namespace {

using testing::child;

// Finds a line edit by object name through testing::child.
QLineEdit* box(QWidget* d, const char* name) { return child<QLineEdit>(d, name); }

// Twenty-five characters, so that 20 of them make a strict prefix of the stored line.
const QString k25 = QStringLiteral("abcdefghijklmnopqrstuvwxy");

}  // namespace

class TestSettings final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void operatorNoticeAtStartUp_data();
    void operatorNoticeAtStartUp();
    void passwordChange_data();
    void passwordChange();
    void passwordChangeWithoutSettingsFile_data();
    void passwordChangeWithoutSettingsFile();
    void passwordChangeInOneLineEditions();
    void passwordBoxesAreMasked();
    void cancelLeavesTheFileAlone();
    void startOnBoot_data();
    void startOnBoot();
    void startOnBootFollowsTheFlagNotTheFile();
    void startOnBootWithoutSettingsFile();
};

// boxesAfter joins the old, new and confirmation boxes with "|" as they stand after the click.
// focus names the box that must end up focused; an empty entry means cmd_ok keeps the focus.
void TestSettings::passwordChange_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("oldText");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QString>("renewText");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("boxesAfter");  // old|new|renew after the press
    QTest::addColumn<QString>("focus");       // control with the focus, or ""
    QTest::addColumn<QByteArray>("fileAfter");

    const QByteArray abc = "abc\r\n0\r\n";
    // In every success row the second line becomes 1, even where it held 0.
    QTest::newRow("success") << abc << "abc"
                             << "n3w"
                             << "n3w"
                             << "设置成功！"
                             << "提示"
                             << "abc|n3w|n3w"
                             << "" << QByteArray("n3w\r\n1\r\n");
    // The old password is compared exactly. A case difference or a leading blank fails, clears
    // only the old box and focuses it.
    QTest::newRow("upper case old") << abc << "ABC"
                                    << "x"
                                    << "x"
                                    << "原密码输入错误，请检查！"
                                    << "警告"
                                    << "|x|x"
                                    << "txt_old" << abc;
    QTest::newRow("old with a blank") << abc << " abc"
                                      << "x"
                                      << "x"
                                      << "原密码输入错误，请检查！"
                                      << "警告"
                                      << "|x|x"
                                      << "txt_old" << abc;
    // An empty new password clears the new box and focuses it; the confirmation keeps its text.
    QTest::newRow("empty new") << abc << "abc"
                               << ""
                               << "x"
                               << "新密码不可为空"
                               << "警告"
                               << "abc||x"
                               << "txt_new" << abc;
    // A differing confirmation clears both new boxes and uses the notice title rather than the
    // warning title. No box takes the focus.
    QTest::newRow("confirmation differs") << abc << "abc"
                                          << "secret"
                                          << "secreT"
                                          << "新密码和确认密码输入不一致，请重输！"
                                          << "提示"
                                          << "abc||"
                                          << "" << abc;
    // A single blank counts as a non-empty password and is stored as typed.
    QTest::newRow("blank is a password") << abc << "abc"
                                         << " "
                                         << " "
                                         << "设置成功！"
                                         << "提示"
                                         << "abc| | "
                                         << "" << QByteArray(" \r\n1\r\n");
    // An empty stored first line matches an empty old box.
    QTest::newRow("empty stored line") << QByteArray("\r\n0\r\n") << ""
                                       << "x"
                                       << "x"
                                       << "设置成功！"
                                       << "提示"
                                       << "|x|x"
                                       << "" << QByteArray("x\r\n1\r\n");
    // The whole stored line counts: 25 characters typed whole pass, the
    // first 20 do not.
    QTest::newRow("25 characters whole")
        << (k25.toLatin1() + "\r\n1\r\n") << k25 << "y"
        << "y"
        << "设置成功！"
        << "提示" << k25 + QStringLiteral("|y|y") << "" << QByteArray("y\r\n1\r\n");
    // Twenty characters typed against a 25-character stored line fail, so no cut is applied when
    // comparing.
    QTest::newRow("25 characters cut") << (k25.toLatin1() + "\r\n1\r\n") << k25.left(20) << "y"
                                       << "y"
                                       << "原密码输入错误，请检查！"
                                       << "警告"
                                       << "|y|y"
                                       << "txt_old" << (k25.toLatin1() + "\r\n1\r\n");
    // Thirty characters are stored whole, so the new password is not cut either.
    const QString thirty(30, u'z');
    QTest::newRow("30 characters stored whole")
        << abc << "abc" << thirty << thirty << "设置成功！"
        << "提示" << QStringLiteral("abc|") + thirty + u'|' + thirty << ""
        << (thirty.toLatin1() + "\r\n1\r\n");
    // The expected bytes come from testing::crlf, built from the lines rather than written as a
    // literal.
    QTest::newRow("chinese password") << abc << "abc"
                                      << "密码"
                                      << "密码"
                                      << "设置成功！"
                                      << "提示"
                                      << "abc|密码|密码"
                                      << "" << crlf({QStringLiteral("密码"), QStringLiteral("1")});
}

void TestSettings::passwordChange() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, oldText);
    QFETCH(QString, newText);
    QFETCH(QString, renewText);
    QFETCH(QString, message);
    QFETCH(QString, title);
    QFETCH(QString, boxesAfter);
    QFETCH(QString, focus);
    QFETCH(QByteArray, fileAfter);
    testing::Rig rig(editions::kEditionA);
    writeBytes(rig.context.settingsPath, stored);
    auto* d = new PasswordDialog(rig.context, nullptr);
    d->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<PasswordDialog> alive(d);
    d->show();
    // The dialog is activated and waited for, so that the focus checks after the message have a
    // focused window to read.
    QApplication::setActiveWindow(d);
    QVERIFY(QTest::qWaitForWindowActive(d));
    // Focus starts in the confirmation box; after the click, rows with no focus entry expect
    // cmd_ok to hold it.
    box(d, "txt_renew")->setFocus();
    box(d, "txt_old")->setText(oldText);
    box(d, "txt_new")->setText(newText);
    box(d, "txt_renew")->setText(renewText);
    QString boxes;
    rig.messages.onShow = [&](const testing::ShownMessage&) {
        // What the operator sees behind the box.
        boxes = box(d, "txt_old")->text() + u'|' + box(d, "txt_new")->text() + u'|' +
                box(d, "txt_renew")->text();
    };
    QTest::mouseClick(child<QPushButton>(d, "cmd_ok"), Qt::LeftButton);
    QCOMPARE(rig.messages.shown.size(), size_t(1));
    QCOMPARE(rig.messages.shown[0].text, message);
    QCOMPARE(rig.messages.shown[0].title, title);
    // Warnings and notices alike are shown with the Information icon.
    QCOMPARE(rig.messages.shown[0].icon, platform::MessageIcon::Information);
    QCOMPARE(fileBytes(rig.context.settingsPath), fileAfter);
    // Success is recognised by its message text. The dialog then closes and is deleted through
    // WA_DeleteOnClose, so nothing after the return may touch d.
    const bool success = message == QStringLiteral("设置成功！");
    if (success) {
        QTRY_VERIFY(!alive);
        return;
    }
    QCOMPARE(box(d, "txt_old")->text() + u'|' + box(d, "txt_new")->text() + u'|' +
                 box(d, "txt_renew")->text(),
             boxesAfter);
    // QTRY_COMPARE keeps retrying until the named box has focus; without a focus entry, cmd_ok
    // must hold it at once.
    if (!focus.isEmpty())
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focus);
    else
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cmd_ok"));
    QVERIFY(d->isVisible());
    // A dialog that stayed open is deleted here, since WA_DeleteOnClose acts only when it closes.
    delete d;
}

void TestSettings::passwordChangeWithoutSettingsFile_data() {
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing") << false;
    QTest::newRow("empty") << true;
}

// A missing or empty settings file refuses the change. One message naming the path appears, the
// dialog stays open, and the file is neither created nor filled.
void TestSettings::passwordChangeWithoutSettingsFile() {
    QFETCH(bool, exists);
    testing::Rig rig(editions::kEditionA);
    if (exists) writeBytes(rig.context.settingsPath, "");
    PasswordDialog d(rig.context, nullptr);
    d.show();
    box(&d, "txt_new")->setText(QStringLiteral("x"));
    box(&d, "txt_renew")->setText(QStringLiteral("x"));
    QVERIFY(!d.change());
    QCOMPARE(rig.messages.shown.size(), size_t(1));
    QVERIFY(rig.messages.shown[0].text.contains(rig.context.settingsPath));
    QVERIFY(d.isVisible());
    QCOMPARE(QFile::exists(rig.context.settingsPath), exists);
    QCOMPARE(fileBytes(rig.context.settingsPath), QByteArray());
}

// In edition C the file holds only the password. The change writes a single CR LF line and drops
// the second line it found.
void TestSettings::passwordChangeInOneLineEditions() {
    testing::Rig rig(editions::kEditionC);
    writeBytes(rig.context.settingsPath, "old\r\n0\r\n");
    PasswordDialog d(rig.context, nullptr);
    box(&d, "txt_old")->setText(QStringLiteral("old"));
    box(&d, "txt_new")->setText(QStringLiteral("new"));
    box(&d, "txt_renew")->setText(QStringLiteral("new"));
    QVERIFY(d.change());
    QCOMPARE(fileBytes(rig.context.settingsPath), QByteArray("new\r\n"));
}

// Every edition uses the same title and shows the old password in clear. The new and confirmation
// boxes are masked in every edition but C.
void TestSettings::passwordBoxesAreMasked() {
    for (const auto* profile : editions::kAllEditions) {
        testing::Rig rig(*profile);
        PasswordDialog d(rig.context, nullptr);
        QCOMPARE(d.windowTitle(), QStringLiteral("修改控制台密码"));
        QCOMPARE(box(&d, "txt_old")->echoMode(), QLineEdit::Normal);
        const QLineEdit::EchoMode hidden =
            profile->edition == 'C' ? QLineEdit::Normal : QLineEdit::Password;
        QCOMPARE(box(&d, "txt_new")->echoMode(), hidden);
        QCOMPARE(box(&d, "txt_renew")->echoMode(), hidden);
    }
}

void TestSettings::cancelLeavesTheFileAlone() {
    testing::Rig rig(editions::kEditionA);
    writeBytes(rig.context.settingsPath, "abc\r\n0\r\n");
    auto* d = new PasswordDialog(rig.context, nullptr);
    d->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<PasswordDialog> alive(d);
    d->show();
    box(d, "txt_old")->setText(QStringLiteral("abc"));
    box(d, "txt_new")->setText(QStringLiteral("n"));
    box(d, "txt_renew")->setText(QStringLiteral("n"));
    QTest::mouseClick(child<QPushButton>(d, "cmd_exit"), Qt::LeftButton);
    QTRY_VERIFY(!alive);
    QCOMPARE(fileBytes(rig.context.settingsPath), QByteArray("abc\r\n0\r\n"));
    QVERIFY(rig.messages.shown.empty());
}

// Ticking gives mode auto and a second line of 1. Leaving the box unticked gives demand and 0,
// even where the file held 1.
void TestSettings::startOnBoot_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("fileAfter");
    QTest::newRow("tick") << QByteArray("pw\r\n0\r\n") << true << "auto"
                          << QByteArray("pw\r\n1\r\n");
    QTest::newRow("untouched") << QByteArray("pw\r\n1\r\n") << false << "demand"
                               << QByteArray("pw\r\n0\r\n");
    // Line 1 is kept whole, not cut to 20 characters.
    QTest::newRow("long line 1") << (k25.toLatin1() + "\r\n") << true << "auto"
                                 << (k25.toLatin1() + "\r\n1\r\n");
}

void TestSettings::startOnBoot() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, tick);
    QFETCH(QString, mode);
    QFETCH(QByteArray, fileAfter);
    testing::Rig rig(editions::kEditionA);
    writeBytes(rig.context.settingsPath, stored);
    auto* d = new StartOnBootDialog(rig.context, nullptr);
    d->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<StartOnBootDialog> alive(d);
    QCOMPARE(d->windowTitle(), QStringLiteral("高级设置"));
    // The box opens unticked whatever the file holds, including the row whose stored line is 1.
    QVERIFY(!child<QCheckBox>(d, "check_kaiji")->isChecked());
    QCOMPARE(child<QCheckBox>(d, "check_kaiji")->text(), QStringLiteral("VPN设置为开机自动运行"));
    d->show();
    if (tick) child<QCheckBox>(d, "check_kaiji")->setChecked(true);
    // Command1 applies the choice, and the dialog then closes and is deleted.
    QTest::mouseClick(child<QPushButton>(d, "Command1"), Qt::LeftButton);
    QTRY_VERIFY(!alive);
    QCOMPARE(rig.processes.started.size(), size_t(1));
    // Exactly one process is started, hidden: the install directory's bin/openvpnserv with
    // -startup and the mode, run in the install directory.
    QCOMPARE(rig.processes.started[0],
             (platform::Command{rig.installDir + QStringLiteral("/bin/openvpnserv"),
                                {QStringLiteral("-startup"), mode},
                                platform::WindowStyle::Hidden,
                                rig.installDir}));
    // The shared context flag takes the ticked state, and that flag is what the next dialog reads.
    QCOMPARE(rig.context.startOnBoot, tick);
    QCOMPARE(fileBytes(rig.context.settingsPath), fileAfter);
    QVERIFY(rig.messages.shown.empty());
    // The next opening shows the flag.
    StartOnBootDialog again(rig.context, nullptr);
    QCOMPARE(child<QCheckBox>(&again, "check_kaiji")->isChecked(), tick);
}

// The box reads the context flag, not the file's 1. Closing without Command1 starts nothing,
// leaves the flag false and keeps the file.
void TestSettings::startOnBootFollowsTheFlagNotTheFile() {
    testing::Rig rig(editions::kEditionA);
    writeBytes(rig.context.settingsPath, "pw\r\n1\r\n");
    {
        StartOnBootDialog d(rig.context, nullptr);
        QVERIFY(!child<QCheckBox>(&d, "check_kaiji")->isChecked());
        child<QCheckBox>(&d, "check_kaiji")->setChecked(true);
        d.close();  // the close box changes nothing
    }
    QVERIFY(rig.processes.started.empty());
    QVERIFY(!rig.context.startOnBoot);
    QCOMPARE(fileBytes(rig.context.settingsPath), QByteArray("pw\r\n1\r\n"));
}

// Without a settings file, apply() refuses before starting anything, so a true flag is kept and no
// file is created.
void TestSettings::startOnBootWithoutSettingsFile() {
    testing::Rig rig(editions::kEditionA);
    rig.context.startOnBoot = true;
    StartOnBootDialog d(rig.context, nullptr);
    d.show();
    QVERIFY(!d.apply());
    QVERIFY(rig.processes.started.empty());
    QVERIFY(rig.context.startOnBoot);
    QCOMPARE(rig.messages.shown.size(), size_t(1));
    QVERIFY(!QFile::exists(rig.context.settingsPath));
    QVERIFY(d.isVisible());
}

// Only a package install with the operators' group tells a non-member what
// to run; a console of a build tree or run by an operator says nothing.
void TestSettings::operatorNoticeAtStartUp_data() {
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<platform::Membership>("membership");
    QTest::addColumn<bool>("notice");
    using platform::Membership;
    QTest::newRow("non-member, package") << "/opt/halvex" << Membership::NotMember << true;
    // A trailing slash on the install directory gives the same result as without one.
    QTest::newRow("non-member, trailing slash") << "/opt/halvex/" << Membership::NotMember << true;
    QTest::newRow("operator") << "/opt/halvex" << Membership::Member << false;
    QTest::newRow("no group") << "/opt/halvex" << Membership::NoSuchGroup << false;
    QTest::newRow("build tree") << "/home/u/build/editions/A/halvex" << Membership::NotMember
                                << false;
}

void TestSettings::operatorNoticeAtStartUp() {
    QFETCH(QString, installDir);
    QFETCH(platform::Membership, membership);
    QFETCH(bool, notice);
    // operatorNotice returns text only when a notice is due, and that text must carry the command
    // that adds the given user to the named group.
    const auto text =
        operatorNotice(QStringLiteral("halvex"), installDir, membership, QStringLiteral("amy"));
    QCOMPARE(text.has_value(), notice);
    if (notice) QVERIFY(text->contains(QStringLiteral("sudo adduser amy halvex")));
    // groupMembership runs for real here, with a group name the test expects to be absent, and
    // must report NoSuchGroup.
    QCOMPARE(platform::groupMembership(QStringLiteral("no-such-group-here")),
             platform::Membership::NoSuchGroup);
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
