// What an operator types or pastes into a one-line field never reaches a file
// unless the file can hold it as one line: the save is refused, naming the
// field, the dialog stays open and no file changes.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDirIterator>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <map>

#include "connection/account_dialog.h"
#include "connection/connection_dialog.h"
#include "settings/directory_address_dialog.h"
#include "settings/password_dialog.h"
#include "support/recorders.h"
#include "support/widgets.h"

using editions::EditionProfile;
using testing::child;

namespace {

// Drives four settings dialogs through data-driven QTest rows. Each row picks an edition profile,
// a dialog by the name makeDialog knows, a field and some text, and makeDialog fills the dialog's
// other fields with valid values so that only the row's field can be at fault. Text reaches the
// field either through typeText, which mixes key clicks and input-method commits, or through the
// clipboard and Ctrl+V. snapshot maps every file under the rig's folder to its bytes: refusedInput
// requires that map unchanged after OK, while pastedLineEndIsDropped requires the dialog to close
// and the expected line to appear in some file.
enum class Input { Typed, Pasted };

// Every file below the rig's folder, by path.
std::map<QString, QByteArray> snapshot(const testing::Rig& rig) {
    // A std::map sorts by path, so comparing two snapshots with == ignores the order in which the
    // iterator met the files and still catches any file added, removed or changed.
    std::map<QString, QByteArray> files;
    // Subdirectories is needed so that files such as config/config.xml are counted. Only files are
    // listed, so a folder created empty would not show as a change.
    QDirIterator it(rig.dir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[path] = testing::fileBytes(path);
    }
    return files;
}

// Any name other than the three tested below falls through to DirectoryAddressDialog, which is how
// the "form_xunzi" rows get it. The widget has no parent, so the caller owns it.
QWidget* makeDialog(const QString& name, testing::Rig& rig) {
    if (name == QStringLiteral("form_cansu")) {
        auto* d = new connection::ConnectionDialog(rig.context, nullptr);
        testing::fillConnectionDialog(d);
        return d;
    }
    if (name == QStringLiteral("form_zhanghao")) {
        auto* d = new connection::AccountDialog(rig.context, nullptr);
        child<QLineEdit>(d, "txt_user")->setText(QStringLiteral("alice"));
        child<QLineEdit>(d, "txt_pwd")->setText(QStringLiteral("s3cret"));
        return d;
    }
    if (name == QStringLiteral("form_gaimima")) {
        // The seeded first line equals the text put into txt_old below.
        testing::writeBytes(rig.context.settingsPath, "old\r\n0\r\n");
        auto* d = new settings::PasswordDialog(rig.context, nullptr);
        child<QLineEdit>(d, "txt_old")->setText(QStringLiteral("old"));
        // The new password and its confirmation are set equal, so a row that changes only one of
        // them is the sole difference.
        child<QLineEdit>(d, "txt_new")->setText(QStringLiteral("new"));
        child<QLineEdit>(d, "txt_renew")->setText(QStringLiteral("new"));
        return d;
    }
    // Written before the dialog is built, so the file exists while the dialog is constructed and
    // is part of the snapshot taken before OK.
    testing::writeBytes(rig.path(QStringLiteral("/config/config.xml")),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                        "<newdataset><url>ldap://old</url></newdataset>\r\n");
    return new settings::DirectoryAddressDialog(rig.context, nullptr);
}

// The line edit that receives the keys: the box itself or a combo's editor.
QLineEdit* editorOf(QWidget* dialog, const QString& field) {
    // A combo named field yields its editor. lineEdit() is null for a non-editable combo, and a
    // missing field also gives null; both are caught by the caller's QVERIFY2.
    if (auto* combo = dialog->findChild<QComboBox*>(field)) return combo->lineEdit();
    return dialog->findChild<QLineEdit*>(field);
}

// Types the text as an operator does: keys for what a keyboard has, and
// what an input method commits for the rest (Chinese, emoji).
void typeText(QLineEdit* box, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // ASCII goes through real key clicks. For "a😀b" this gives a key for 'a', then one commit
        // of the two-unit surrogate pair for the emoji, then a key for 'b'.
        if (c.unicode() < 0x80) {
            QTest::keyClicks(box, QString(c));
            continue;
        }
        // A high surrogate with nothing after it is committed alone, with length 1.
        const qsizetype length = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QInputMethodEvent commit;
        commit.setCommitString(text.mid(i, length));
        QApplication::sendEvent(box, &commit);
        // Together with the loop's ++i, this steps past the low surrogate that was already
        // committed.
        i += length - 1;
    }
}

}  // namespace

// Each test slot has a matching _data slot that QTest runs first to build its rows.
class TestFieldInput final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusedInput_data();
    void refusedInput();
    void pastedLineEndIsDropped_data();
    void pastedLineEndIsDropped();
    void typedCaseIsKept_data();
    void typedCaseIsKept();
};

void TestFieldInput::refusedInput_data() {
    QTest::addColumn<const EditionProfile*>("profile");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("field");
    QTest::addColumn<Input>("input");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const auto* a = &editions::kEditionA;
    const auto* b = &editions::kEditionB;
    const QString injected = QStringLiteral("vpn.example\nup /tmp/x.sh");
    // The expected messages are compared with startsWith, so this suffix must match the start of
    // what the dialog shows after the field's label. Rows whose message has no suffix match only a
    // prefix.
    const QString controls = QStringLiteral("：不能含有换行符、制表符等控制字符");
    QTest::newRow("server, pasted line break")
        << a << "form_cansu"
        << "txt_server" << Input::Pasted << injected << QStringLiteral("服务器地址") + controls;
    QTest::newRow("password, pasted line break inside")
        << a << "form_cansu"
        << "txt_pwd" << Input::Pasted << QStringLiteral("s3\ncret")
        << QStringLiteral("密码") + controls;
    QTest::newRow("password, emoji typed") << a << "form_cansu"
                                           << "txt_pwd" << Input::Typed << QStringLiteral("a😀b")
                                           << QStringLiteral("密码：含有无法保存的字符“😀”");
    QTest::newRow("user, tab pasted") << a << "form_cansu"
                                      << "txt_user" << Input::Pasted << QStringLiteral("al\tice")
                                      << QStringLiteral("用户名") + controls;
    QTest::newRow("protocol combo, pasted")
        << a << "form_cansu"
        << "comb_proto" << Input::Pasted << QStringLiteral("UDP\nup x")
        << QStringLiteral("封装协议") + controls;
    // Edition B rows expect the English form of the message, and edition A rows the Chinese form.
    QTest::newRow("cipher combo, English")
        << b << "form_cansu"
        << "comb_cipher" << Input::Pasted << QStringLiteral("AES\r\nBF")
        << QStringLiteral("Cipher: must not contain line breaks");
    // DEL (0x7f) lies above the 0x20 range of most control characters, and it is still expected to
    // be refused.
    QTest::newRow("server, DEL character")
        << a << "form_cansu"
        << "txt_server" << Input::Pasted << QStringLiteral("a\x7f")
        << QStringLiteral("服务器地址") + controls;
    // What cannot be a server or a protocol: refused like a bad port.
    const QString badServer =
        QStringLiteral("服务器地址：请输入域名（如 vpn.example.com）或IP地址");
    QTest::newRow("server, typed blank inside")
        << a << "form_cansu"
        << "txt_server" << Input::Typed << QStringLiteral("vpn .example.com") << badServer;
    QTest::newRow("server, port after a colon")
        << a << "form_cansu"
        << "txt_server" << Input::Typed << QStringLiteral("vpn.example.com:443") << badServer;
    QTest::newRow("server, Chinese typed")
        << a << "form_cansu"
        << "txt_server" << Input::Typed << QStringLiteral("服务器") << badServer;
    // An empty QString makes typeText loop zero times, so the field is simply left cleared.
    QTest::newRow("server, emptied") << a << "form_cansu"
                                     << "txt_server" << Input::Typed << QString() << badServer;
    QTest::newRow("server, English") << b << "form_cansu"
                                     << "txt_server" << Input::Typed << QStringLiteral("a b")
                                     << QStringLiteral("Server address: enter a host name");
    QTest::newRow("protocol combo, emptied") << a << "form_cansu"
                                             << "comb_proto" << Input::Typed << QString()
                                             << QStringLiteral("封装协议：请选择UDP或TCP。");
    QTest::newRow("protocol combo, blank typed")
        << a << "form_cansu"
        << "comb_proto" << Input::Typed << QStringLiteral(" ")
        << QStringLiteral("封装协议：请选择UDP或TCP。");
    QTest::newRow("account dialog user")
        << a << "form_zhanghao"
        << "txt_user" << Input::Pasted << QStringLiteral("alice\n1")
        << QStringLiteral("用户名") + controls;
    QTest::newRow("account dialog password, English")
        << b << "form_zhanghao"
        << "txt_pwd" << Input::Typed << QStringLiteral("😀")
        << QStringLiteral("Password: contains a character that cannot be saved");
    QTest::newRow("password change, new") << a << "form_gaimima"
                                          << "txt_new" << Input::Pasted << QStringLiteral("x\ny")
                                          << QStringLiteral("新密码") + controls;
    QTest::newRow("password change, confirmation")
        << a << "form_gaimima"
        << "txt_renew" << Input::Typed << QStringLiteral("new😀")
        << QStringLiteral("确认密码：含有无法保存的字符");
    QTest::newRow("password change, old") << a << "form_gaimima"
                                          << "txt_old" << Input::Pasted << QStringLiteral("o\nld")
                                          << QStringLiteral("原密码") + controls;
    // "form_xunzi" matches none of makeDialog's names and gets the directory address dialog.
    QTest::newRow("directory address")
        << b << "form_xunzi"
        << "txtContent" << Input::Pasted << QStringLiteral("ldap://a\n<x/>")
        << QStringLiteral("地址") + controls;
}

void TestFieldInput::refusedInput() {
    QFETCH(const EditionProfile*, profile);
    QFETCH(QString, dialog);
    QFETCH(QString, field);
    QFETCH(Input, input);
    QFETCH(QString, text);
    QFETCH(QString, message);
    testing::Rig rig(*profile);
    // This config file exists before the dialog opens. It is in the before snapshot, so any
    // rewrite of it fails the final comparison.
    const QByteArray keptConfig = "old config\r\n";
    testing::writeBytes(rig.path(QStringLiteral("/config.ovpn")), keptConfig);
    // unique_ptr deletes the dialog even when a QVERIFY returns early from the test.
    std::unique_ptr<QWidget> d(makeDialog(dialog, rig));
    testing::openModeless(d.get());
    // Taken after the dialog opens, so files seeded by makeDialog, or written while opening, count
    // as the starting state.
    const auto before = snapshot(rig);
    QLineEdit* box = editorOf(d.get(), field);
    QVERIFY2(box, qPrintable(field));
    box->setFocus();
    // Clearing removes the prefilled valid value, so the field holds only the row's text.
    box->clear();
    if (input == Input::Typed) {
        typeText(box, text);
    } else {
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    }
    // If the line edit dropped or changed characters on entry, the row would not test the save
    // check at all. This comparison makes sure the check sees exactly the row's text.
    QCOMPARE(box->text(), text);  // what Qt kept is what reaches the check
    QTest::mouseClick(child<QPushButton>(d.get(), "cmd_ok"), Qt::LeftButton);
    // Only the last message shown is matched, so earlier messages do not matter.
    QVERIFY(!rig.messages.shown.empty());
    QVERIFY2(rig.messages.shown.back().text.startsWith(message),
             qPrintable(rig.messages.shown.back().text));
    QVERIFY(d->isVisible());
    QVERIFY(snapshot(rig) == before);
}

// A value copied from a spreadsheet or a chat comes with a line break at its
// end: pasted, the field shows the value alone, and OK saves it. Blanks
// around it go too, on paste or on OK, except in passwords.
void TestFieldInput::pastedLineEndIsDropped_data() {
    QTest::addColumn<const EditionProfile*>("profile");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("shown");
    // A value starting with '>' is looked for anywhere in a file's bytes. Any other value must be
    // a whole CRLF-terminated line.
    QTest::addColumn<QByteArray>("saved");  // a line of a file, or text in one
    const auto* a = &editions::kEditionA;
    const auto* b = &editions::kEditionB;
    QTest::newRow("server") << a << "form_cansu"
                            << "txt_server" << QStringLiteral("vpn.example.com\r\n")
                            << QStringLiteral("vpn.example.com")
                            << QByteArray("remote vpn.example.com");
    QTest::newRow("server, blanks around")
        << a << "form_cansu"
        << "txt_server" << QStringLiteral(" vpn.example.com \n")
        << QStringLiteral("vpn.example.com") << QByteArray("remote vpn.example.com");
    // With no line break pasted, the trailing blank stays in the field, and the saved line shows
    // it trimmed on OK.
    QTest::newRow("server, trailing blank kept until OK")
        << a << "form_cansu"
        << "txt_server" << QStringLiteral("vpn.example.com ") << QStringLiteral("vpn.example.com ")
        << QByteArray("remote vpn.example.com");
    QTest::newRow("port") << a << "form_cansu"
                          << "txt_port" << QStringLiteral("443\r\n") << QStringLiteral("443")
                          << QByteArray("port  443");
    QTest::newRow("protocol combo") << a << "form_cansu"
                                    << "comb_proto" << QStringLiteral("TCP\n")
                                    << QStringLiteral("TCP") << QByteArray("proto tcp");
    QTest::newRow("cipher combo, English")
        << b << "form_cansu"
        << "comb_cipher" << QStringLiteral("AES\r\n") << QStringLiteral("AES")
        << QByteArray("cipher AES-128-CBC");
    QTest::newRow("user") << a << "form_cansu"
                          << "txt_user" << QStringLiteral("bob\r\n") << QStringLiteral("bob")
                          << QByteArray("bob");
    // Only the line end is dropped: the blanks inside and around the password are both shown and
    // saved.
    QTest::newRow("password keeps its blanks")
        << a << "form_cansu"
        << "txt_pwd" << QStringLiteral(" s3 cret \r\n") << QStringLiteral(" s3 cret ")
        << QByteArray(" s3 cret ");
    QTest::newRow("account dialog user")
        << a << "form_zhanghao"
        << "txt_user" << QStringLiteral("\tbob\r\n") << QStringLiteral("bob") << QByteArray("bob");
    QTest::newRow("account dialog password")
        << a << "form_zhanghao"
        << "txt_pwd" << QStringLiteral("pw\n") << QStringLiteral("pw") << QByteArray("pw");
    QTest::newRow("password change, confirmation")
        << a << "form_gaimima"
        << "txt_renew" << QStringLiteral("new\r\n") << QStringLiteral("new") << QByteArray("new");
    QTest::newRow("directory address") << b << "form_xunzi"
                                       << "txtContent" << QStringLiteral("ldap://b\r\n")
                                       << QStringLiteral("ldap://b") << QByteArray(">ldap://b<");
}

void TestFieldInput::pastedLineEndIsDropped() {
    QFETCH(const EditionProfile*, profile);
    QFETCH(QString, dialog);
    QFETCH(QString, field);
    QFETCH(QString, pasted);
    QFETCH(QString, shown);
    QFETCH(QByteArray, saved);
    testing::Rig rig(*profile);
    // WA_DeleteOnClose makes closing delete the dialog, and QPointer then turns null, which is how
    // QTRY_VERIFY2 detects the close. A unique_ptr here would delete the dialog a second time.
    QPointer<QWidget> d(makeDialog(dialog, rig));
    d->setAttribute(Qt::WA_DeleteOnClose);
    testing::openModeless(d);
    QLineEdit* box = editorOf(d, field);
    QVERIFY2(box, qPrintable(field));
    box->setFocus();
    box->clear();
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(box->text(), shown);
    QTest::mouseClick(child<QPushButton>(d, "cmd_ok"), Qt::LeftButton);
    // This also guards the back() call used in the failure text on the next line.
    QVERIFY(!rig.messages.shown.empty());
    QTRY_VERIFY2(!d, qPrintable(rig.messages.shown.back().text));  // saved and closed
    bool found = false;
    for (const auto& [path, bytes] : snapshot(rig)) {
        // Splitting on '\n' leaves each CRLF line ending in '\r', hence saved + '\r'. "remote
        // vpn.example.com" matches a file line "remote vpn.example.com\r\n", but not one that ends
        // with a bare LF.
        const QByteArrayList lines = bytes.split('\n');
        if (saved.startsWith('>') ? bytes.contains(saved) : lines.contains(saved + '\r'))
            found = true;
    }
    QVERIFY2(found, saved.constData());
}

// One row per edition, with a lowercase or plain word that a case-insensitive completer could
// change into a listed entry.
void TestFieldInput::typedCaseIsKept_data() {
    QTest::addColumn<const EditionProfile*>("profile");
    QTest::addColumn<QString>("typed");
    QTest::newRow("A: aes") << &editions::kEditionA << QStringLiteral("aes");
    QTest::newRow("B: default") << &editions::kEditionB << QStringLiteral("default");
    QTest::newRow("D: default") << &editions::kEditionD << QStringLiteral("default");
}

// Typed text is the text compared and written: no completion turns "aes"
// into "AES" when editing finishes, so no cipher line is written.
void TestFieldInput::typedCaseIsKept() {
    QFETCH(const EditionProfile*, profile);
    QFETCH(QString, typed);
    testing::Rig rig(*profile);
    connection::ConnectionDialog d(rig.context, nullptr);
    testing::fillConnectionDialog(&d);
    testing::openModeless(&d);
    auto* cipher = child<QComboBox>(&d, "comb_cipher");
    cipher->lineEdit()->setFocus();
    QTest::keyClicks(cipher->lineEdit(), typed);
    // Tab moves the focus away, which ends editing in the same way as an operator leaving the
    // field.
    QTest::keyClick(cipher->lineEdit(), Qt::Key_Tab);  // editing finishes
    QTest::mouseClick(child<QPushButton>(&d, "cmd_ok"), Qt::LeftButton);
    // Checked after OK, so any change of case made by completion or by saving would show here.
    QCOMPARE(cipher->currentText(), typed);
    const QList<QByteArray> lines =
        testing::fileBytes(rig.path(QStringLiteral("/config.ovpn"))).split('\n');
    // split returns at least one element even for an empty file, so the real check that the file
    // exists is the value(3) comparison below.
    QVERIFY(!lines.isEmpty());
    for (const QByteArray& line : lines) QVERIFY2(!line.startsWith("cipher"), line.constData());
    // value() returns an empty array when there are fewer than four lines, so a short file fails
    // the comparison instead of reading out of range.
    QCOMPARE(lines.value(3), QByteArray("client\r"));
}

// QTEST_MAIN creates the QApplication that the widgets and the clipboard need. The .moc include is
// required because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestFieldInput)
#include "tst_field_input.moc"
