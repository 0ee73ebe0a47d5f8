/*
 * Drives the parameter, account and disk-information dialogs through their real widgets, looked up
 * by object name. Each test builds a testing::Rig, which supplies the dialog context, a recorder
 * of shown messages, fake hardware and a folder holding config.ovpn and pwd.txt. Tests fill
 * fields, click buttons or call save(). They then compare the exact CRLF bytes on disk, the
 * recorded messages and the widget state. Further tests open the dialogs from the main window,
 * check that no label or button text is clipped at the current font and scale, and check Qt's own
 * button texts after its Chinese translation is installed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include "app/console.h"
#include "connection/account_dialog.h"
#include "connection/config_file.h"
#include "connection/connection_dialog.h"
#include "connection/credentials.h"
#include "connection/disk_info_dialog.h"
#include "connection/fingerprint.h"
#include "shell/main_window.h"
#include "support/recorders.h"
#include "support/widgets.h"

using namespace connection;
using testing::crlf;
using testing::fileBytes;
using testing::writeBytes;

namespace {

using testing::child;

// Sends a QTest left click to the named push button, so the button's clicked signal and the slot
// behind it run as they would for a user; child<> looks the button up by object name.
void click(QWidget* dialog, const char* name) {
    QTest::mouseClick(child<QPushButton>(dialog, name), Qt::LeftButton);
}

// Builds the expected five lines of an edition-A pwd.txt: user, the password line, the bind flag,
// the OTP flag and the fixed legend kLegendFive. When bound, the password line is the fingerprint,
// "+" and the password. For example, legendA("alice", "s3cret", "0", "0") gives alice, s3cret, 0,
// 0 and then the legend. The flags come in as Latin-1 C strings.
QStringList legendA(const QString& user, const QString& line2, const char* bind, const char* otp) {
    return {user, line2, QString::fromLatin1(bind), QString::fromLatin1(otp),
            kLegendFive.toString()};
}

}  // namespace

// QTest runs the private slots in their declaration order; each *_data slot feeds rows to the slot
// of the same name without the suffix.
class TestConnectionDialogs final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void paramDialogWithoutFiles();
    void paramDialogWritesBothFilesExactly();
    void paramDialogReadsBack();
    void everyEditionsTemplateIsReadBack_data();
    void everyEditionsTemplateIsReadBack();
    void bindingAndTheAccountDialogKeepTheFingerprint();
    void badPortIsRefusedAndNothingIsWritten_data();
    void badPortIsRefusedAndNothingIsWritten();
    void failedWriteSaysSoAndKeepsTheDialog_data();
    void failedWriteSaysSoAndKeepsTheDialog();
    void fingerprintSaysWhatItCouldNotRead();
    void optionBoxesClearEachOtherOnFocus();
    void fingerprintButtonShowsTheFingerprint();
    void passwordIsMaskedUnlessFocused();
    void accountDialogWithoutFile();
    void accountWritersLeaveAPwdTxtOfTheirOwn_data();
    void accountWritersLeaveAPwdTxtOfTheirOwn();
    void hardwareDialogReadsTheDisk();
    void dialogsOpenFromTheMainWindow();
    void noTextIsCut_data();
    void noTextIsCut();
    // Last: it installs Qt's Chinese texts for the rest of the program.
    void qtsOwnTextsAreChinese();
};

// With neither file in the rig folder, the dialog opens blank: three cipher items with none
// selected (currentText is empty), binding unchecked, and no message, so a missing file is not
// treated as an error.
void TestConnectionDialogs::paramDialogWithoutFiles() {
    testing::Rig rig(editions::kEditionA);
    ConnectionDialog d(rig.context, nullptr);
    QCOMPARE(d.objectName(), QStringLiteral("form_cansu"));
    QCOMPARE(d.windowTitle(), QStringLiteral("VPN参数设置"));
    auto* cipher = child<QComboBox>(&d, "comb_cipher");
    QCOMPARE(cipher->count(), 3);
    QCOMPARE(cipher->itemText(0), QStringLiteral("默认方式"));
    QCOMPARE(cipher->currentText(), QString());
    QCOMPARE(child<QComboBox>(&d, "comb_proto")->itemText(1), QStringLiteral("TCP"));
    for (const char* name : {"txt_server", "txt_port", "txt_user", "txt_pwd"})
        QVERIFY(child<QLineEdit>(&d, name)->text().isEmpty());
    QVERIFY(!child<QCheckBox>(&d, "hard_check")->isChecked());
    QVERIFY(rig.messages.shown.empty());
}

void TestConnectionDialogs::paramDialogWritesBothFilesExactly() {
    testing::Rig rig(editions::kEditionA);
    // Allocated on the heap with WA_DeleteOnClose and watched through a QPointer, so the test can
    // see a successful OK close and delete the dialog: QTRY_VERIFY spins the event loop until the
    // pointer becomes null.
    auto* d = new ConnectionDialog(rig.context, nullptr);
    d->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ConnectionDialog> alive(d);
    d->show();
    testing::fillConnectionDialog(d, {.server = QStringLiteral("vpnserver"),
                                      .port = QStringLiteral("443"),
                                      .cipher = QStringLiteral("AES")});
    click(d, "cmd_ok");
    QCOMPARE(rig.messages.shown.size(), size_t(1));
    QCOMPARE(rig.messages.shown[0].text, QStringLiteral("保存成功！"));
    QCOMPARE(rig.messages.shown[0].title, QStringLiteral("提示"));
    QTRY_VERIFY(!alive);
    // The expected config.ovpn has the port line with two spaces, proto taken from
    // fillConnectionDialog's default in lower case, and cipher mapped from the "AES" item to
    // AES-128-CBC. The edition-A template follows, and with OTP off the last line names pwd.txt.
    // The user alice and password s3cret are also fillConnectionDialog defaults.
    const QStringList config =
        QStringList{QStringLiteral("port  443"), QStringLiteral("proto udp"),
                    QStringLiteral("remote vpnserver"), QStringLiteral("cipher AES-128-CBC")} +
        templateLines(editions::ConfigTemplate::A) +
        QStringList{QStringLiteral("auth-user-pass pwd.txt")};
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/config.ovpn"))), crlf(config));
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/pwd.txt"))),
             crlf(legendA(QStringLiteral("alice"), QStringLiteral("s3cret"), "0", "0")));
    // No group or other read/write bit may be set on pwd.txt, because it holds the password.
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    QVERIFY(!(QFile::permissions(rig.path(QStringLiteral("/pwd.txt"))) & others));
}

// Reads files in the edition's own format. The port " 0443" is shown as 443 and "TCP" appears as
// the combo item "tcp". The 25-character server comes back whole. The second pwd.txt line is split
// at its first "+" into the 32-character fingerprint, shown in hardinfo, and the password "pw+x".
// Both checkboxes are ticked from the flags "1" and "1".
void TestConnectionDialogs::paramDialogReadsBack() {
    testing::Rig rig(editions::kEditionA);
    const QString server = QStringLiteral("a-server-name-of-25-chars");
    writeBytes(
        rig.path(QStringLiteral("/config.ovpn")),
        crlf(*configLines(editions::kEditionA, {QStringLiteral(" 0443"), QStringLiteral("TCP"),
                                                server, QStringLiteral("BLOWFISH"), true})));
    const QString fp(32, u'C');
    writeBytes(rig.path(QStringLiteral("/pwd.txt")),
               crlf(legendA(QStringLiteral("bob"), fp + QStringLiteral("+pw+x"), "1", "1")));
    ConnectionDialog d(rig.context, nullptr);
    QCOMPARE(child<QLineEdit>(&d, "txt_port")->text(), QStringLiteral("443"));
    QCOMPARE(child<QComboBox>(&d, "comb_proto")->currentText(), QStringLiteral("tcp"));
    QCOMPARE(child<QLineEdit>(&d, "txt_server")->text(), server);
    QCOMPARE(child<QComboBox>(&d, "comb_cipher")->currentText(), QStringLiteral("BLOWFISH"));
    QCOMPARE(child<QLineEdit>(&d, "txt_user")->text(), QStringLiteral("bob"));
    QCOMPARE(child<QLineEdit>(&d, "txt_pwd")->text(), QStringLiteral("pw+x"));
    QCOMPARE(child<QLabel>(&d, "hardinfo")->text(), fp);
    QVERIFY(child<QCheckBox>(&d, "hard_check")->isChecked());
    QVERIFY(child<QCheckBox>(&d, "otp_check")->isChecked());
    // Saved again untouched: the same server, and both flags kept.
    QVERIFY(d.save());
    QVERIFY(fileBytes(rig.path(QStringLiteral("/config.ovpn")))
                .contains("remote " + server.toLatin1() + "\r\n"));
    // On save the fingerprint is recomputed from rig.hardware, not copied from the 32 'C'
    // characters that were read, so the expected bytes use the live value.
    const QString expectedFp = hardwareFingerprint(rig.hardware);
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/pwd.txt"))),
             crlf(legendA(QStringLiteral("bob"), expectedFp + QStringLiteral("+pw+x"), "1", "1")));
    // With the OTP flag on, the last config line is the bare "auth-user-pass" with no file name.
    QVERIFY(fileBytes(rig.path(QStringLiteral("/config.ovpn"))).endsWith("auth-user-pass\r\n"));
}

// Each edition gets two rows, named by its one-character code. One uses the edition's second
// cipher item, and value(1) yields an empty string if the list is shorter. The other uses "other",
// which is not in any list.
void TestConnectionDialogs::everyEditionsTemplateIsReadBack_data() {
    QTest::addColumn<const editions::EditionProfile*>("profile");
    QTest::addColumn<QString>("cipher");
    for (const editions::EditionProfile* profile : editions::kAllEditions) {
        const QByteArray edition(1, profile->edition);
        QTest::newRow(edition + ", cipher") << profile << cipherItems(*profile).value(1);
        QTest::newRow(edition + ", no cipher") << profile << QStringLiteral("other");
    }
}

// What the dialog wrote is its own file: read back by position, with no
// word of an imported profile.
void TestConnectionDialogs::everyEditionsTemplateIsReadBack() {
    QFETCH(const editions::EditionProfile*, profile);
    QFETCH(QString, cipher);
    testing::Rig rig(*profile);
    writeBytes(rig.path(QStringLiteral("/config.ovpn")),
               crlf(*configLines(*profile, {QStringLiteral("443"), QStringLiteral("TCP"),
                                            QStringLiteral("vpn.example.org"), cipher, false})));
    ConnectionDialog d(rig.context, nullptr);
    // isVisibleTo(&d) asks whether the label would show inside the dialog, which works although
    // the dialog itself is never shown.
    QVERIFY(!child<QLabel>(&d, "lbl_imported")->isVisibleTo(&d));
    QCOMPARE(child<QLineEdit>(&d, "txt_server")->text(), QStringLiteral("vpn.example.org"));
    QCOMPARE(child<QLineEdit>(&d, "txt_port")->text(), QStringLiteral("443"));
    QCOMPARE(child<QComboBox>(&d, "comb_proto")->currentText(), QStringLiteral("tcp"));
}

// The first dialog lives in its own scope, so it saves and is destroyed before the account dialog
// reads the same pwd.txt.
void TestConnectionDialogs::bindingAndTheAccountDialogKeepTheFingerprint() {
    testing::Rig rig(editions::kEditionA);
    {
        ConnectionDialog d(rig.context, nullptr);
        testing::fillConnectionDialog(
            &d, {.server = QStringLiteral("s"), .password = QStringLiteral("old")});
        child<QCheckBox>(&d, "hard_check")->setChecked(true);
        QVERIFY(d.save());
    }
    // The fingerprint is 32 characters, and the saved password line becomes fingerprint + "+old"
    // with bind flag 1 and OTP flag 0.
    const QString fp = hardwareFingerprint(rig.hardware);
    QCOMPARE(fp.size(), 32);
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/pwd.txt"))),
             crlf(legendA(QStringLiteral("alice"), fp + QStringLiteral("+old"), "1", "0")));
    AccountDialog account(rig.context, nullptr);
    QCOMPARE(account.windowTitle(), QStringLiteral("VPN接入帐号"));
    // The account dialog shows only the password part after the fingerprint. It writes the new
    // password back behind the same fingerprint with both flags untouched, even though "new+pass"
    // contains a further "+".
    QCOMPARE(child<QLineEdit>(&account, "txt_pwd")->text(), QStringLiteral("old"));
    child<QLineEdit>(&account, "txt_pwd")->setText(QStringLiteral("new+pass"));
    click(&account, "cmd_ok");
    QCOMPARE(rig.messages.shown.back().text, QStringLiteral("设置成功！"));
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/pwd.txt"))),
             crlf(legendA(QStringLiteral("alice"), fp + QStringLiteral("+new+pass"), "1", "0")));
}

// Port rows: not a number, above the port range, and empty.
void TestConnectionDialogs::badPortIsRefusedAndNothingIsWritten_data() {
    QTest::addColumn<QString>("port");
    QTest::newRow("letters") << QStringLiteral("abc");
    QTest::newRow("too big") << QStringLiteral("70000");
    QTest::newRow("empty") << QString();
}

// Both files are seeded with sentinel bytes first. A refused port must make save() return false,
// record exactly one message naming the port field and keep the dialog visible. Both files must
// stay byte-for-byte as they were, so validation has to run before either file is touched.
void TestConnectionDialogs::badPortIsRefusedAndNothingIsWritten() {
    QFETCH(QString, port);
    testing::Rig rig(editions::kEditionA);
    writeBytes(rig.path(QStringLiteral("/config.ovpn")), "old config\r\n");
    writeBytes(rig.path(QStringLiteral("/pwd.txt")), "old\r\n");
    ConnectionDialog d(rig.context, nullptr);
    d.show();
    testing::fillConnectionDialog(&d, {.server = QStringLiteral("s"),
                                       .port = port,
                                       .cipher = QStringLiteral("AES"),
                                       .user = QStringLiteral("u"),
                                       .password = QStringLiteral("p")});
    QVERIFY(!d.save());
    QCOMPARE(rig.messages.shown.size(), size_t(1));
    QVERIFY(rig.messages.shown[0].text.contains(QStringLiteral("通信端口")));
    QVERIFY(d.isVisible());
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/config.ovpn"))), QByteArray("old config\r\n"));
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/pwd.txt"))), QByteArray("old\r\n"));
}

// Both files or neither: when pwd.txt cannot be written, config.ovpn stays
// as it was (its last line must agree with line 4 of pwd.txt). The reason is
// given in the dialog's language.
void TestConnectionDialogs::failedWriteSaysSoAndKeepsTheDialog_data() {
    QTest::addColumn<const editions::EditionProfile*>("profile");
    QTest::addColumn<bool>("configExisted");
    QTest::addColumn<QString>("message");
    // Expected endings of the shown reason: edition A's dialog gives it in Chinese, edition B's in
    // English.
    const QString zh = QStringLiteral("：该位置是一个文件夹");
    const QString en = QStringLiteral(": a folder is in the way");
    QTest::newRow("A, config kept") << &editions::kEditionA << true << zh;
    // With no config.ovpn beforehand, the failed save must not leave one behind.
    QTest::newRow("A, no config made") << &editions::kEditionA << false << zh;
    QTest::newRow("B, English reason") << &editions::kEditionB << true << en;
}

void TestConnectionDialogs::failedWriteSaysSoAndKeepsTheDialog() {
    QFETCH(const editions::EditionProfile*, profile);
    QFETCH(bool, configExisted);
    QFETCH(QString, message);
    testing::Rig rig(*profile);
    const QString config = rig.path(QStringLiteral("/config.ovpn"));
    const QByteArray before = "port  1194\r\nauth-user-pass pwd.txt\r\n";
    if (configExisted) writeBytes(config, before);
    // A directory at the file's path makes opening it for writing fail even when the test runs as
    // root, which a permission bit alone would not do.
    QDir().mkpath(rig.path(QStringLiteral("/pwd.txt")));  // a folder where the file belongs
    ConnectionDialog d(rig.context, nullptr);
    d.show();
    testing::fillConnectionDialog(&d, {.server = QStringLiteral("s"),
                                       .port = QStringLiteral("443"),
                                       .cipher = QStringLiteral("AES"),
                                       .user = QStringLiteral("u"),
                                       .password = QStringLiteral("p")});
    QVERIFY(!d.save());
    QCOMPARE(rig.messages.shown.size(), size_t(1));
    // QVERIFY2 prints the actual message text when the ending does not match.
    QVERIFY2(rig.messages.shown[0].text.endsWith(message), qPrintable(rig.messages.shown[0].text));
    QVERIFY(rig.messages.shown[0].text.contains(QStringLiteral("pwd.txt")));
    QVERIFY(d.isVisible());
    QCOMPARE(QFile::exists(config), configExisted);
    if (configExisted) QCOMPARE(fileBytes(config), before);

    // The account dialog writes the same pwd.txt, so it must fail the same way: a second message
    // with the same reason, and the dialog stays open.
    AccountDialog account(rig.context, nullptr);
    account.show();
    QVERIFY(!account.save());
    QCOMPARE(rig.messages.shown.size(), size_t(2));
    QVERIFY(rig.messages.shown[1].text.endsWith(message));
    QVERIFY(account.isVisible());
}

// Where a hardware value cannot be read the operator is told under the code,
// since the same machine then gives another code.
void TestConnectionDialogs::fingerprintSaysWhatItCouldNotRead() {
    testing::Rig rig(editions::kEditionA);
    // reset() empties the optional, so board serials read as unavailable, and boardNeedsPrivilege
    // gives the reason as needing privileges.
    rig.hardware.boards.reset();
    rig.hardware.boardNeedsPrivilege = true;
    ConnectionDialog d(rig.context, nullptr);
    testing::openModeless(&d);
    auto* note = child<QLabel>(&d, "hardnote");
    QVERIFY(!note->isVisible());
    click(&d, "Command1");
    // A fingerprint is still produced from the remaining sources, so the code keeps its
    // 32-character length; only the note says a source was missing.
    QCOMPARE(child<QLabel>(&d, "hardinfo")->text().size(), 32);
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("未能读取主板序列号（需要管理员权限）"));
    // Once a board serial is readable again, the next click recomputes the note and hides it, so
    // the note follows each click rather than the first one.
    rig.hardware.boards = QStringList{QStringLiteral("B1")};
    click(&d, "Command1");
    QVERIFY(!note->isVisible());
}

void TestConnectionDialogs::optionBoxesClearEachOtherOnFocus() {
    testing::Rig rig(editions::kEditionA);
    // Both flags are set in the file, which the rule in this test would never let the dialog save.
    writeBytes(rig.path(QStringLiteral("/pwd.txt")),
               crlf(legendA(QStringLiteral("u"), QStringLiteral("p"), "1", "1")));
    ConnectionDialog d(rig.context, nullptr);
    d.show();
    // Focus events reach only widgets of the active window, so the test activates the dialog and
    // waits before moving focus.
    QApplication::setActiveWindow(&d);
    QVERIFY(QTest::qWaitForWindowActive(&d));
    auto* hard = child<QCheckBox>(&d, "hard_check");
    auto* otp = child<QCheckBox>(&d, "otp_check");
    QVERIFY(hard->isChecked() && otp->isChecked());  // loading applies no rule
    hard->setFocus(Qt::TabFocusReason);              // by keyboard: nothing toggles
    // QTRY_VERIFY waits because the focus change is handled from the event loop.
    QTRY_VERIFY(!otp->isChecked());
    QVERIFY(hard->isChecked());
    QTest::mouseClick(otp, Qt::LeftButton);  // focus clears hard, the click ticks otp
    QVERIFY(!hard->isChecked());
    QVERIFY(otp->isChecked());
}

// The button fills hardinfo with exactly hardwareFingerprint() of the rig's hardware, and its own
// caption stays fixed.
void TestConnectionDialogs::fingerprintButtonShowsTheFingerprint() {
    testing::Rig rig(editions::kEditionA);
    ConnectionDialog d(rig.context, nullptr);
    click(&d, "Command1");
    QCOMPARE(child<QLabel>(&d, "hardinfo")->text(), hardwareFingerprint(rig.hardware));
    QCOMPARE(child<QPushButton>(&d, "Command1")->text(), QStringLiteral("生成硬件特征码"));
}

// The password field echoes in clear only while it has focus: Password at start, Normal after tab
// focus, and Password again once focus moves to the user field.
void TestConnectionDialogs::passwordIsMaskedUnlessFocused() {
    testing::Rig rig(editions::kEditionA);
    ConnectionDialog d(rig.context, nullptr);
    d.show();
    QApplication::setActiveWindow(&d);
    QVERIFY(QTest::qWaitForWindowActive(&d));
    auto* pwd = child<QLineEdit>(&d, "txt_pwd");
    QCOMPARE(pwd->echoMode(), QLineEdit::Password);
    pwd->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(pwd->echoMode(), QLineEdit::Normal);
    child<QLineEdit>(&d, "txt_user")->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(pwd->echoMode(), QLineEdit::Password);
}

// Without a pwd.txt, the account dialog starts empty. Saving writes the edition-A five-line layout
// with both flags 0, and a Chinese user name is kept as is.
void TestConnectionDialogs::accountDialogWithoutFile() {
    testing::Rig rig(editions::kEditionA);
    AccountDialog d(rig.context, nullptr);
    QVERIFY(child<QLineEdit>(&d, "txt_user")->text().isEmpty());
    child<QLineEdit>(&d, "txt_user")->setText(QStringLiteral("用户"));
    child<QLineEdit>(&d, "txt_pwd")->setText(QStringLiteral("pw"));
    QVERIFY(d.save());
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/pwd.txt"))),
             crlf(legendA(QStringLiteral("用户"), QStringLiteral("pw"), "0", "0")));
    // Cancel writes nothing.
    AccountDialog again(rig.context, nullptr);
    child<QLineEdit>(&again, "txt_pwd")->setText(QStringLiteral("changed"));
    // Command1 is the account dialog's cancel button here; after the click the file must still
    // hold the first save.
    click(&again, "Command1");
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/pwd.txt"))),
             crlf(legendA(QStringLiteral("用户"), QStringLiteral("pw"), "0", "0")));
}

// Another operator of the shared folder left a pwd.txt anybody may read, or
// a link to a file of someone else's, where the account is saved: both
// writers leave a pwd.txt of the saver's own, for them alone, and the
// link's target as it was.
void TestConnectionDialogs::accountWritersLeaveAPwdTxtOfTheirOwn_data() {
    QTest::addColumn<bool>("paramDialog");
    QTest::addColumn<bool>("link");
    QTest::newRow("account dialog, another's 0644 file") << false << false;
    QTest::newRow("account dialog, link") << false << true;
    QTest::newRow("param dialog, another's 0644 file") << true << false;
    QTest::newRow("param dialog, link") << true << true;
}

void TestConnectionDialogs::accountWritersLeaveAPwdTxtOfTheirOwn() {
    QFETCH(bool, paramDialog);
    QFETCH(bool, link);
    testing::Rig rig(editions::kEditionA);
    // account is the pwd.txt path; victim is a separate file whose contents must survive whatever
    // pwd.txt is.
    const QString account = rig.path(QStringLiteral("/pwd.txt"));
    const QString victim = rig.dir.filePath(QStringLiteral("victim.txt"));
    writeBytes(victim, "victim\r\n");
    const QByteArray planted = QFile::encodeName(account);
    // In the link rows pwd.txt is a symlink to victim. Otherwise it is a readable 0644 file with
    // an older account.
    if (link) {
        QCOMPARE(symlink(QFile::encodeName(victim).constData(), planted.constData()), 0);
    } else {
        writeBytes(account, crlf(legendA(QStringLiteral("old"), QStringLiteral("pw"), "0", "0")));
        QCOMPARE(chmod(planted.constData(), 0644), 0);
    }
    // Only root can change ownership, so only then is the planted path handed to another user and
    // group. lchown acts on the link itself rather than on victim.
    if (geteuid() == 0) QCOMPARE(lchown(planted.constData(), 65534, 65534), 0);

    if (paramDialog) {
        ConnectionDialog d(rig.context, nullptr);
        d.show();
        testing::fillConnectionDialog(&d, {.server = QStringLiteral("s")});
        QVERIFY(d.save());
    } else {
        AccountDialog d(rig.context, nullptr);
        d.show();
        // selectAll followed by keyClicks replaces each field's text by typing, so the edit
        // signals fire as they would for a user.
        for (const char* name : {"txt_user", "txt_pwd"}) {
            auto* box = child<QLineEdit>(&d, name);
            box->selectAll();
            QTest::keyClicks(box, QStringLiteral("alice"));
        }
        QVERIFY(d.save());
    }
    // victim keeps its bytes, so the writer must not have followed the link.
    QCOMPARE(fileBytes(victim), QByteArray("victim\r\n"));
    // lstat, unlike stat, does not follow a symlink, so S_ISREG proves the link was replaced by a
    // real file.
    struct stat st {};
    QCOMPARE(lstat(planted.constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_uid, geteuid());
    // The 07777 mask also covers the setuid, setgid and sticky bits, so the file mode must be
    // exactly 0600.
    QCOMPARE(st.st_mode & 07777, 0600u);
    QVERIFY(fileBytes(account).startsWith("alice\r\n"));
}

void TestConnectionDialogs::hardwareDialogReadsTheDisk() {
    testing::Rig rig(editions::kEditionA);
    rig.hardware.diskModel = "ST1000DM010-2EP102";
    // The serial buffer has two leading blanks and a trailing NUL, given with an explicit length
    // so the NUL is kept; the dialog must show it without either.
    rig.hardware.diskSerial = QByteArray("  Z9A1B2C3\0", 11);
    DiskInfoDialog d(rig.context, nullptr);
    QCOMPARE(d.windowTitle(), QStringLiteral("硬件绑定-----获取硬件信息"));
    QVERIFY(child<QPlainTextEdit>(&d, "Text1")->toPlainText().isEmpty());
    QCOMPARE(rig.hardware.diskCalls, 0);  // nothing is read before the button
    click(&d, "Command1");
    QCOMPARE(child<QPlainTextEdit>(&d, "Text1")->toPlainText(),
             QStringLiteral("ST1000DM010-2EP102"));
    QCOMPARE(child<QLineEdit>(&d, "Text2")->text(), QStringLiteral("Z9A1B2C3"));
}

// registerDialogs must run before startUp. Triggering each named QAction must then open the dialog
// whose object name is given, as reported by openedDialog.
void TestConnectionDialogs::dialogsOpenFromTheMainWindow() {
    testing::Rig rig(editions::kEditionA);
    shell::MainWindow window(rig.context);
    app::registerDialogs(window, rig.context);
    window.startUp();
    for (const char* action : {"cansuo", "zhanghao", "hardbind"})
        window.findChild<QAction*>(QString::fromLatin1(action))->trigger();
    for (const char* name : {"form_cansu", "form_zhanghao", "form_hard"})
        QVERIFY2(window.openedDialog(QString::fromLatin1(name)), name);
}

namespace {

// The texts of the window's labels and buttons that do not fit their
// control: "<window>/<control>: <text>".
QStringList cutTexts(QWidget* window) {
    QStringList cut;
    for (QWidget* control : window->findChildren<QWidget*>()) {
        // Controls hidden inside the window are skipped; isVisibleTo judges relative to the
        // window, not the screen.
        if (!control->isVisibleTo(window)) continue;
        QString text;
        bool fits = true;
        if (auto* label = qobject_cast<QLabel*>(control)) {
            text = label->text();
            const QSize hint = label->sizeHint();
            // A word-wrapped label fits when its height covers heightForWidth at its current
            // width. Any other label needs its full size-hint width and at least one font line of
            // height.
            fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                     : label->width() >= hint.width() &&
                                           label->height() >= label->fontMetrics().height();
        } else if (auto* tool = qobject_cast<QToolButton*>(control);
                   tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly) {
            continue;  // a picture; its text is for screen readers
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            text = button->text();
            // '&' marks a keyboard shortcut and is not drawn, so it is left out of the measured
            // text.
            text.remove(u'&');
            // Push buttons get 4 pixels of margin. Other buttons also lose their icon width: a
            // 100-pixel check box with a 16-pixel icon has 80 pixels for text. Widgets of other
            // kinds keep an empty text and are never reported.
            const int room = qobject_cast<QPushButton*>(button)
                                 ? button->width() - 4
                                 : button->width() - button->iconSize().width() - 4;
            fits = button->fontMetrics().horizontalAdvance(text) <= room;
        }
        if (!text.isEmpty() && !fits)
            cut << window->objectName() + u'/' + control->objectName() + QStringLiteral(": ") +
                       text;
    }
    return cut;
}

}  // namespace

// One row per edition, named by its one-character code.
void TestConnectionDialogs::noTextIsCut_data() {
    QTest::addColumn<const editions::EditionProfile*>("profile");
    for (const editions::EditionProfile* profile : editions::kAllEditions)
        QTest::newRow(QByteArray(1, profile->edition).constData()) << profile;
}

// At every font size and scale of the desktop (this test runs again with
// QT_FONT_DPI=144 and with QT_SCALE_FACTOR=1.5), the main window's and the
// dialogs' texts fit their controls.
void TestConnectionDialogs::noTextIsCut() {
    QFETCH(const editions::EditionProfile*, profile);
    testing::Rig rig(*profile);
    shell::MainWindow window(rig.context);
    app::registerDialogs(window, rig.context);
    window.startUp();
    // As large as the screen lets it be; at a large font that is a small
    // window, as on a laptop.
    window.showNormal();
    // Resizing to the screen's available area after showNormal gives the largest window the
    // desktop allows. applyLayout then runs before any text is measured.
    window.resize(window.screen()->availableGeometry().size());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.applyLayout();
    // The main window's controls are checked first. Each dialog is then opened, checked and closed
    // one at a time.
    QStringList cut = cutTexts(&window);
    int checked = 0;
    for (const auto& [dialog, name] : editions::kWindowNames) {
        if (dialog == editions::Window::ImportProfile) continue;  // opened with a file
        window.openDialog(dialog);
        QWidget* opened = window.openedDialog(dialog);
        if (!opened) continue;  // not in this edition
        QVERIFY(QTest::qWaitForWindowExposed(opened));
        cut << cutTexts(opened);
        opened->close();
        ++checked;
    }
    // At least six dialogs must really have been checked, so skipped windows cannot let the test
    // pass with nothing measured.
    QVERIFY(checked >= 6);
    // All clipped texts go into one failure message, one per line.
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
}

// Message boxes say "确定" and file dialogs are Chinese: Qt's own texts
// come from its Chinese translation (qt6-translations-l10n).
void TestConnectionDialogs::qtsOwnTextsAreChinese() {
    // installQtChinese returns false when the Qt translation file cannot be found; the failure
    // text names the package that provides it.
    QVERIFY2(app::installQtChinese(*QCoreApplication::instance()),
             "qtbase_zh_CN.qm not found: scripts/setup.sh installs qt6-translations-l10n");
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    QFileDialog files;
    // DontUseNativeDialog forces Qt's own widget-based dialog, so a QDialogButtonBox exists as a
    // child to inspect.
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setAcceptMode(QFileDialog::AcceptSave);
    QCOMPARE(files.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->text(),
             QStringLiteral("保存(&S)"));
}

// QTEST_MAIN creates a QApplication, which the widget tests need; the .moc include supplies the
// Q_OBJECT code for this file's class.
QTEST_MAIN(TestConnectionDialogs)
#include "tst_connection_dialogs.moc"
