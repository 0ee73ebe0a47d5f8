/*
 * Checks the behaviour that EditionProfile selects for each edition. This covers the config.ovpn
 * lines the connection dialog writes, and the pwd.txt layout and save messages from both
 * account-saving dialogs. It also covers dialog captions and controls, main-window texts, the
 * advanced menu entry, the settings file path and month-name parsing. Most tests are data-driven
 * with one row per edition, either listed by hand or taken from kAllEditions through addEditions.
 * Each row builds a testing::Rig for its edition, drives the real dialogs and reads the written
 * files back as bytes.
 */
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/console.h"
#include "connection/account_dialog.h"
#include "connection/config_file.h"
#include "connection/connection_dialog.h"
#include "connection/credentials.h"
#include "editions/profile.h"
#include "shell/date_text.h"
#include "shell/main_window.h"
#include "support/recorders.h"
#include "support/widgets.h"

using editions::EditionProfile;
using testing::crlf;
using testing::fileBytes;
using testing::writeBytes;

namespace {

using testing::findControl;

// One row per entry of kAllEditions, named by its edition letter.
void addEditions() {
    QTest::addColumn<const EditionProfile*>("profile");
    for (const auto* profile : editions::kAllEditions)
        QTest::newRow(QByteArray(1, profile->edition).constData()) << profile;
}

}  // namespace

class TestEditions final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void configFilePerEdition_data();
    void configFilePerEdition();
    void editionDSample();
    void credentialsPerEdition_data();
    void credentialsPerEdition();
    void dialogTextsPerEdition_data();
    void dialogTextsPerEdition();
    void editionCKeepsTwoAccountFiles();
    void anotherEditionsBoundFileIsReadByPosition();
    void mainWindowPerEdition_data();
    void mainWindowPerEdition();
    void settingsPathPerEdition_data();
    void settingsPathPerEdition();
    void monthNamesPerEdition_data();
    void monthNamesPerEdition();
};

void TestEditions::configFilePerEdition_data() {
    QTest::addColumn<const EditionProfile*>("profile");
    // withCipher and withoutCipher are the expected line counts when AES or another cipher is
    // chosen. Choosing AES adds one line, e.g. 22 against 21 for A.
    QTest::addColumn<int>("withCipher");
    QTest::addColumn<int>("withoutCipher");
    QTest::addColumn<QStringList>("mustHave");
    QTest::addColumn<QStringList>("mustNotHave");
    const QStringList persist{QStringLiteral("persist-key"), QStringLiteral("persist-tun")};
    QTest::newRow("A") << &editions::kEditionA << 22 << 21
                       << (persist + QStringList{QStringLiteral("comp-lzo adaptive")})
                       << QStringList{QStringLiteral("auth none"), QStringLiteral("comp-lzo yes")};
    QTest::newRow("B") << &editions::kEditionB << 22 << 21
                       << (persist + QStringList{QStringLiteral("comp-lzo adaptive")})
                       << QStringList{QStringLiteral("auth none")};
    QTest::newRow("C") << &editions::kEditionC << 23 << 22
                       << (persist +
                           QStringList{QStringLiteral("comp-lzo yes"), QStringLiteral("auth none")})
                       << QStringList{QStringLiteral("comp-lzo adaptive")};
    QTest::newRow("D") << &editions::kEditionD << 21 << 20
                       << QStringList{QStringLiteral("comp-lzo yes"), QStringLiteral("auth none")}
                       << (persist + QStringList{QStringLiteral("comp-lzo adaptive")});
}

void TestEditions::configFilePerEdition() {
    QFETCH(const EditionProfile*, profile);
    QFETCH(int, withCipher);
    QFETCH(int, withoutCipher);
    QFETCH(QStringList, mustHave);
    QFETCH(QStringList, mustNotHave);
    for (const QString& cipher : {QStringLiteral("AES"), QStringLiteral("other")}) {
        // Each cipher gets its own rig, so the second save does not read the first one's files.
        testing::Rig rig(*profile);
        connection::ConnectionDialog d(rig.context, nullptr);
        testing::fillConnectionDialog(&d, {.cipher = cipher});
        QVERIFY(d.save());
        const QStringList lines =
            QString::fromLatin1(fileBytes(rig.path(QStringLiteral("/config.ovpn"))))
                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        const bool known = cipher == QStringLiteral("AES");
        QCOMPARE(lines.size(), known ? withCipher : withoutCipher);
        // With AES the fourth line is the cipher line; otherwise "client" moves up into that
        // place.
        QCOMPARE(lines[3], known ? QStringLiteral("cipher AES-128-CBC") : QStringLiteral("client"));
        QCOMPARE(lines.last(), QStringLiteral("auth-user-pass pwd.txt"));
        for (const QString& line : mustHave) QVERIFY2(lines.contains(line), qPrintable(line));
        for (const QString& line : mustNotHave) QVERIFY2(!lines.contains(line), qPrintable(line));
        // Templates other than A put "auth none" directly after "route-delay 2".
        if (profile->config_template != editions::ConfigTemplate::A)
            QCOMPARE(lines[lines.indexOf(QStringLiteral("route-delay 2")) + 1],
                     QStringLiteral("auth none"));
    }
}

void TestEditions::editionDSample() {
    // Edition D's sample has 21 lines where the template alone has 16. The port line has two
    // spaces, "UDP" becomes lowercase, and "Default" gives "cipher none".
    const auto lines = connection::configLines(
        editions::kEditionD, {QStringLiteral("1194"), QStringLiteral("UDP"),
                              QStringLiteral("192.0.2.10"), QStringLiteral("Default"), false});
    QVERIFY(lines);
    QCOMPARE(lines->size(), 21);
    QCOMPARE(lines->mid(0, 5),
             (QStringList{QStringLiteral("port  1194"), QStringLiteral("proto udp"),
                          QStringLiteral("remote 192.0.2.10"), QStringLiteral("cipher none"),
                          QStringLiteral("client")}));
    QCOMPARE(connection::templateLines(editions::ConfigTemplate::D).size(), 16);
}

void TestEditions::credentialsPerEdition_data() {
    QTest::addColumn<const EditionProfile*>("profile");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("paramMessage");
    QTest::addColumn<QString>("accountMessage");
    QTest::addColumn<QString>("title");
    // pwd.txt layout per edition: A has five lines ending in the five-line legend, C four, B and D
    // three with an English legend.
    QTest::newRow("A") << &editions::kEditionA
                       << QStringList{QStringLiteral("alice"), QStringLiteral("s3cret"),
                                      QStringLiteral("0"), QStringLiteral("0"),
                                      connection::kLegendFive.toString()}
                       << "保存成功！"
                       << "设置成功！"
                       << "提示";
    const QStringList three{QStringLiteral("alice"), QStringLiteral("s3cret"),
                            QStringLiteral("first line：username；the second line：password ")};
    QTest::newRow("B") << &editions::kEditionB << three << "Save successful"
                       << "Save successful！"
                       << "Note";
    QTest::newRow("C") << &editions::kEditionC
                       << QStringList{QStringLiteral("alice"), QStringLiteral("s3cret"),
                                      QStringLiteral("0"), connection::kLegendFour.toString()}
                       << "保存成功！"
                       << "设置成功！"
                       << "提示";
    QTest::newRow("D") << &editions::kEditionD << three << "Save successful"
                       << "Save successful！"
                       << "Note";
}

void TestEditions::credentialsPerEdition() {
    QFETCH(const EditionProfile*, profile);
    QFETCH(QStringList, lines);
    QFETCH(QString, paramMessage);
    QFETCH(QString, accountMessage);
    QFETCH(QString, title);
    testing::Rig rig(*profile);
    {
        connection::ConnectionDialog d(rig.context, nullptr);
        testing::fillConnectionDialog(&d, {.server = QStringLiteral("s"),
                                           .port = QStringLiteral("443"),
                                           .cipher = QStringLiteral("AES")});
        QVERIFY(d.save());
    }
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/pwd.txt"))), crlf(lines));
    QCOMPARE(rig.messages.shown.back().text, paramMessage);
    QCOMPARE(rig.messages.shown.back().title, title);
    connection::AccountDialog account(rig.context, nullptr);
    findControl<QLineEdit>(&account, "txt_user")->setText(QStringLiteral("alice"));
    findControl<QLineEdit>(&account, "txt_pwd")->setText(QStringLiteral("s3cret"));
    QVERIFY(account.save());
    // filePath() is the account dialog's own file, which differs per edition.
    QCOMPARE(fileBytes(account.filePath()), crlf(lines));
    QCOMPARE(rig.messages.shown.back().text, accountMessage);
    QCOMPARE(rig.messages.shown.back().title, title);
}

void TestEditions::dialogTextsPerEdition_data() { addEditions(); }

void TestEditions::dialogTextsPerEdition() {
    QFETCH(const EditionProfile*, profile);
    testing::Rig rig(*profile);
    // Each expected text is the English or the Chinese form, chosen by the edition's dialog
    // language.
    const bool en = profile->dialog_language == editions::Language::English;
    connection::ConnectionDialog d(rig.context, nullptr);
    QCOMPARE(d.windowTitle(),
             en ? QStringLiteral("VPN Parameter Settings") : QStringLiteral("VPN参数设置"));
    QCOMPARE(findControl<QGroupBox>(&d, "Frame1")->title(),
             en ? QStringLiteral("VPN Parameter") : QStringLiteral("VPN参数"));
    QCOMPARE(findControl<QGroupBox>(&d, "Frame2")->title(),
             en ? QStringLiteral("Account Information") : QStringLiteral("接入帐号"));
    const char* labels[] = {"Label5", "Label6", "Label7", "Label8", "Label9", "Label10"};
    const QStringList zh{QStringLiteral("服务器地址"), QStringLiteral("通信端口"),
                         QStringLiteral("封装协议"),   QStringLiteral("加密方式"),
                         QStringLiteral("用户名"),     QStringLiteral("密   码")};
    const QStringList eng{QStringLiteral("Server address"), QStringLiteral("Port"),
                          QStringLiteral("Proto"),          QStringLiteral("Cipher"),
                          QStringLiteral("Username"),       QStringLiteral("Password")};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(findControl<QLabel>(&d, labels[i])->text(), (en ? eng : zh)[i]);
    // Label1 exists only in the Chinese dialogs.
    QCOMPARE(findControl<QLabel>(&d, "Label1") != nullptr, !en);
    QCOMPARE(findControl<QComboBox>(&d, "comb_cipher")->itemText(0),
             en ? QStringLiteral("Default") : QStringLiteral("默认方式"));
    // In Chinese editions the OK and Cancel buttons have empty text.
    QCOMPARE(findControl<QPushButton>(&d, "cmd_ok")->text(), en ? QStringLiteral("OK") : QString());
    QCOMPARE(findControl<QPushButton>(&d, "cmd_quxiao")->text(),
             en ? QStringLiteral("Cancel") : QString());
    // Binding options exist only where the edition has them.
    for (const char* name : {"hard_check", "otp_check", "Command1", "hardinfo"})
        QCOMPARE(findControl<QWidget>(&d, name) != nullptr, profile->hardware_binding);
    // The password is masked while the box has no focus, except in the
    // edition that shows passwords in clear (C).
    const QLineEdit::EchoMode hidden =
        profile->edition == 'C' ? QLineEdit::Normal : QLineEdit::Password;
    QCOMPARE(findControl<QLineEdit>(&d, "txt_pwd")->echoMode(), hidden);

    connection::AccountDialog a(rig.context, nullptr);
    QCOMPARE(a.windowTitle(),
             en ? QStringLiteral("Account Information") : QStringLiteral("VPN接入帐号"));
    QCOMPARE(findControl<QLabel>(&a, "Label1")->text(),
             en ? QStringLiteral("Username") : QStringLiteral("用户名"));
    QCOMPARE(findControl<QLabel>(&a, "Label2")->text(),
             en ? QStringLiteral("Password") : QStringLiteral("密  码"));
    QCOMPARE(findControl<QPushButton>(&a, "Command1")->text(),
             en ? QStringLiteral("Cancel") : QString());
    QCOMPARE(findControl<QLineEdit>(&a, "txt_pwd")->echoMode(), hidden);
}

void TestEditions::editionCKeepsTwoAccountFiles() {
    testing::Rig rig(editions::kEditionC);
    // The main pwd.txt holds the account the connection dialog shows.
    writeBytes(rig.path(QStringLiteral("/pwd.txt")),
               crlf({QStringLiteral("main"), QStringLiteral("pw")}));
    connection::AccountDialog a(rig.context, nullptr);
    // Edition C's account dialog uses config/pwd.txt, which does not exist yet, so the user box
    // starts empty.
    QCOMPARE(a.filePath(), rig.path(QStringLiteral("/config/pwd.txt")));
    QVERIFY(findControl<QLineEdit>(&a, "txt_user")->text().isEmpty());
    findControl<QLineEdit>(&a, "txt_user")->setText(QStringLiteral("other"));
    QVERIFY(a.save());
    // Saved with an empty password, "0" and the four-line legend, without touching the main
    // pwd.txt.
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/config/pwd.txt"))),
             crlf({QStringLiteral("other"), QString(), QStringLiteral("0"),
                   connection::kLegendFour.toString()}));
    connection::ConnectionDialog d(rig.context, nullptr);
    // The connection dialog still reads "main" from the main pwd.txt.
    QCOMPARE(findControl<QLineEdit>(&d, "txt_user")->text(), QStringLiteral("main"));
}

void TestEditions::anotherEditionsBoundFileIsReadByPosition() {
    testing::Rig rig(editions::kEditionB);
    // A five-line file from another edition's layout is read in edition B; the password line is 32
    // nines plus "+pw", 35 characters.
    const QString fp(32, u'9');
    writeBytes(rig.path(QStringLiteral("/pwd.txt")),
               crlf({QStringLiteral("alice"), fp + QStringLiteral("+pw"), QStringLiteral("1"),
                     QStringLiteral("0"), connection::kLegendFive.toString()}));
    connection::ConnectionDialog d(rig.context, nullptr);
    // The whole line 2 is the password here (no longer cut to 20 characters).
    QCOMPARE(findControl<QLineEdit>(&d, "txt_pwd")->text(), fp + QStringLiteral("+pw"));
    // The fields a save needs (no config.ovpn gives them here).
    findControl<QLineEdit>(&d, "txt_server")->setText(QStringLiteral("vpn.example.org"));
    findControl<QLineEdit>(&d, "txt_port")->setText(QStringLiteral("1194"));
    findControl<QComboBox>(&d, "comb_proto")->setEditText(QStringLiteral("UDP"));
    QVERIFY(d.save());
    // Saving rewrites the file in B's own three-line layout, keeping the full password.
    QCOMPARE(fileBytes(rig.path(QStringLiteral("/pwd.txt"))),
             crlf({QStringLiteral("alice"), fp + QStringLiteral("+pw"),
                   connection::kLegendThree.toString()}));
}

void TestEditions::mainWindowPerEdition_data() { addEditions(); }

void TestEditions::mainWindowPerEdition() {
    QFETCH(const EditionProfile*, profile);
    testing::Rig rig(*profile);
    shell::MainWindow window(rig.context);
    app::registerDialogs(window, rig.context);
    window.startUp();
    // Caption, product panel and hotline label all come from the profile's texts.
    QCOMPARE(window.windowTitle(), profile->main_caption.toString());
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("Panel1"))->text(),
             profile->status_product_text.toString());
    QVERIFY(window.findChild<QLabel*>(QStringLiteral("Panel4"))
                ->text()
                .startsWith(profile->status_hotline_label.toString()));
    auto* beiyong = window.findChild<QAction*>(QStringLiteral("beiyong"));
    // The text of the beiyong action and the dialog it opens depend on the edition's advanced
    // entry.
    const bool maintenance = profile->advanced_entry == editions::AdvancedEntry::Maintenance;
    QCOMPARE(beiyong->text(),
             maintenance ? QStringLiteral("高级维护") : QStringLiteral("备用寻址"));
    beiyong->trigger();
    QVERIFY(window.openedDialog(maintenance ? QStringLiteral("form_weihu")
                                            : QStringLiteral("form_xunzi")));
    // With the process recorder's count at 1, the stop action reports a successful stop.
    rig.processes.count = 1;
    window.findChild<QAction*>(QStringLiteral("tingzi"))->trigger();
    QCOMPARE(rig.messages.shown.back().text, QStringLiteral("VPN服务停止成功！！！"));
}

void TestEditions::settingsPathPerEdition_data() {
    QTest::addColumn<const EditionProfile*>("profile");
    QTest::addColumn<QString>("path");
    // Each path is built from the base "/etc" passed in; editions differ in the folder under it.
    QTest::newRow("A") << &editions::kEditionA << QStringLiteral("/etc/halvex/kongzitai.txt");
    QTest::newRow("B") << &editions::kEditionB << QStringLiteral("/etc/halvex/kongzitai.txt");
    QTest::newRow("C") << &editions::kEditionC
                       << QStringLiteral("/etc/dorrin/system32/kongzitai.txt");
    QTest::newRow("D") << &editions::kEditionD << QStringLiteral("/etc/dorrin/kongzitai.txt");
}

void TestEditions::settingsPathPerEdition() {
    QFETCH(const EditionProfile*, profile);
    QFETCH(QString, path);
    QCOMPARE(editions::settingsFilePath(*profile, QStringLiteral("/etc")), path);
}

void TestEditions::monthNamesPerEdition_data() {
    QTest::addColumn<const EditionProfile*>("profile");
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("date");
    QTest::newRow("A Jun") << &editions::kEditionA << "Mon Jun 07 10:00:00 2021"
                           << "2021年06月07日";
    // "June" is not among A's names, so the month part comes out empty.
    QTest::newRow("A June") << &editions::kEditionA << "Mon June 07 10:00:00 2021"
                            << "2021年月07日";
    // Edition C takes its long names and the engine's short ones.
    QTest::newRow("C Jun") << &editions::kEditionC << "Mon Jun 07 10:00:00 2021"
                           << "2021年06月07日";
    QTest::newRow("C Sept") << &editions::kEditionC << "Mon Sept 07 10:00:00 2021"
                            << "2021年09月07日";
    QTest::newRow("C Oct") << &editions::kEditionC << "Mon Oct 11 10:00:00 2021"
                           << "2021年10月11日";
}

void TestEditions::monthNamesPerEdition() {
    QFETCH(const EditionProfile*, profile);
    QFETCH(QString, stamp);
    QFETCH(QString, date);
    // stampDate returns a result; value() gives the formatted date that is compared.
    QCOMPARE(shell::stampDate(stamp, profile->month_names).value(), date);
}

QTEST_MAIN(TestEditions)
#include "tst_editions.moc"
