/*
 * Exercises the import dialog. It reads a provider's OpenVPN profile and reports, in a text box,
 * what it changes or refuses. On OK it writes config.ovpn with the named files inlined and the
 * account kept in pwd.txt. Each test builds a Provider: a testing::Rig with recorded message boxes
 * and file choosers, plus a provider folder holding four PEM files. The test then opens the dialog
 * modeless on a profile it wrote. Tests drive the dialog by clicking named child buttons and then
 * inspect the rig's recorders and the bytes on disk. The dialog deletes itself when closed, so
 * tests hold it in a QPointer and wait for that pointer to become null.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "app/console.h"
#include "connection/config_file.h"
#include "connection/connection_dialog.h"
#include "connection/credentials.h"
#include "connection/import_dialog.h"
#include "platform/textfile.h"
#include "profile/client_options.h"
#include "profile/ovpn_config.h"
#include "shell/main_window.h"
#include "support/recorders.h"
#include "support/widgets.h"

using namespace connection;
using testing::child;
using testing::crlf;
using testing::fileBytes;
using testing::writeBytes;

namespace {

// Finds the push button by object name under the given widget and clicks it with the left button,
// as an operator would.
void click(QWidget* dialog, const char* name) {
    QTest::mouseClick(child<QPushButton>(dialog, name), Qt::LeftButton);
}

// Wraps body in BEGIN and END lines of the given kind, so a test can compare each inlined block
// byte for byte with the file it came from.
QByteArray pem(const char* kind, const char* body) {
    return QByteArray("-----BEGIN ") + kind + "-----\n" + body + "\n-----END " + kind + "-----\n";
}

// A provider's folder: the profile and the files it names, and an import
// dialog on the rig's install directory.
struct Provider {
    // Defaults to edition A. Makes the folder and its keys subfolder first, then writes each entry
    // of files under the name the profiles use, relative to folder().
    explicit Provider(const editions::EditionProfile& profile = editions::kEditionA)
        : rig(profile) {
        QDir().mkpath(folder());
        QDir().mkpath(folder() + QStringLiteral("/keys"));
        files = {{"ca.crt", pem("CERTIFICATE", "Q0EtY2VydGlmaWNhdGU=")},
                 {"keys/client.crt", pem("CERTIFICATE", "Y2xpZW50LWNlcnQ=")},
                 {"keys/client.key", pem("PRIVATE KEY", "Y2xpZW50LWtleQ==")},
                 {"ta.key", pem("OpenVPN Static key V1", "0123456789abcdef0123456789abcdef")}};
        for (const auto& [name, bytes] : files)
            writeBytes(folder() + u'/' + QString::fromLatin1(name), bytes);
    }
    // The provider folder lies under the rig's directory, so everything a test writes sits in one
    // tree.
    QString folder() const { return rig.dir.path() + QStringLiteral("/provider"); }
    // Writes the profile text under the given name in the provider folder (vpn.ovpn by default)
    // and returns the full path, ready for open().
    QString profile(const QByteArray& text, const QString& name = QStringLiteral("vpn.ovpn")) {
        const QString path = folder() + u'/' + name;
        writeBytes(path, text);
        return path;
    }
    // config.ovpn and pwd.txt are the two files an import writes; tests compare them before and
    // after.
    QString config() const { return rig.path(QStringLiteral("/config.ovpn")); }
    QString account() const { return rig.path(QStringLiteral("/pwd.txt")); }
    // Stores alice's account in edition A's credential layout with CRLF line ends, so the dialog
    // finds a saved account and shows no account prompt.
    void saveAccount() {
        writeBytes(account(), crlf(credentialLines(
                                  editions::kEditionA,
                                  {QStringLiteral("alice"), QStringLiteral("s3cret"), {}, 0, 0})));
    }
    // WA_DeleteOnClose makes the dialog free itself once closed, which is why callers watch it
    // through a QPointer. load() runs after the window is shown, so the report and any account
    // prompt belong to the visible dialog.
    ImportDialog* open(const QString& profilePath) {
        auto* d = new ImportDialog(rig.context, nullptr);
        d->setAttribute(Qt::WA_DeleteOnClose);
        testing::openModeless(d);
        d->load(profilePath);
        return d;
    }
    // The account prompt on screen; one closed a moment ago may await its
    // deletion.
    static QWidget* prompt(QWidget* d) {
        for (QWidget* w : d->findChildren<QWidget*>(QStringLiteral("form_import_account")))
            if (w->isVisible()) return w;
        return nullptr;
    }
    testing::Rig rig;
    // Pairs of a name relative to folder() and the bytes written there; tests look up the expected
    // inline body here by name.
    std::vector<std::pair<const char*, QByteArray>> files;
};

const QByteArray kProfileHead =
    "# exported by the provider\r\nclient\r\ndev tun0\r\nproto udp\r\n"
    "remote vpn.example.net 1194\r\nnobind\r\npersist-key\r\nremote-cert-tls server\r\n";

}  // namespace

class TestImportDialog final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void providerProfileIsWrittenWithItsFilesInline_data();
    void providerProfileIsWrittenWithItsFilesInline();
    void refusedProfileIsShownAndNeverWritten_data();
    void refusedProfileIsShownAndNeverWritten();
    void reportFollowsTheProfilesLines();
    void anotherFileTakesThePlaceOfARefusedOne();
    void cancelWritesNothing();
    void plantedFilesAreReplacedNotFollowed_data();
    void plantedFilesAreReplacedNotFollowed();
    void withoutASavedAccountItAsksAndSavesItWithTheImport();
    void theAccountNamedIsTheOneTheEngineLogsInWith_data();
    void theAccountNamedIsTheOneTheEngineLogsInWith();
    void aCancelledPromptWritesNothingAndIsAskedAgain();
    void aFailedWriteKeepsTheOldFiles_data();
    void aFailedWriteKeepsTheOldFiles();
    void theMenuAsksForAProfileAndOpensOneImport();
    void parameterDialogShowsTheImportedServer_data();
    void parameterDialogShowsTheImportedServer();
};

// Names relative to the profile's folder, absolute, and through the install
// directory's link (as the package lays it out): every file goes in inline,
// the account stays in pwd.txt, the old config.ovpn is kept as .bak.
void TestImportDialog::providerProfileIsWrittenWithItsFilesInline_data() {
    // absolute prefixes each file name with the provider folder; account is the auth-user-pass
    // form (bare, naming a file, or inline); throughLink writes through a symlink at config.ovpn.
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<QByteArray>("account");
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("relative, asks") << false << QByteArray("auth-user-pass") << false;
    QTest::newRow("absolute, account file")
        << true << QByteArray("auth-user-pass creds.txt") << false;
    QTest::newRow("inline account, link")
        << false << QByteArray("<auth-user-pass>\r\nbob\r\nb0b-pw\r\n</auth-user-pass>") << true;
}

void TestImportDialog::providerProfileIsWrittenWithItsFilesInline() {
    QFETCH(bool, absolute);
    QFETCH(QByteArray, account);
    QFETCH(bool, throughLink);
    Provider p;
    p.saveAccount();
    writeBytes(p.folder() + QStringLiteral("/creds.txt"), "bob\nb0b-pw\n");
    QString written = p.config();
    // Skips before any link is made, since only root's links are followed.
    if (throughLink && geteuid() != 0) QSKIP("needs root: only root's links are followed");
    if (throughLink) {  // /opt/<deliverable>/config.ovpn -> /var/lib/<deliverable>/config.ovpn
        // The real file goes in state/ and config.ovpn becomes a link to it. After the import the
        // link must still point there and the new content must be in the target.
        written = p.rig.dir.path() + QStringLiteral("/state/config.ovpn");
        QDir().mkpath(p.rig.dir.path() + QStringLiteral("/state"));
        QVERIFY(QFile::link(written, p.config()));
    }
    writeBytes(written, "old config\r\n");
    // Empty for relative rows and the encoded folder plus a slash for absolute ones, so one
    // profile text serves both. The cert name is quoted to exercise quoted arguments.
    const QByteArray base = absolute ? QFile::encodeName(p.folder()) + '/' : QByteArray();
    const QString path =
        p.profile(kProfileHead + "ca " + base + "ca.crt\r\ncert \"" + base +
                  "keys/client.crt\"\r\nkey " + base + "keys/client.key\r\ntls-auth " + base +
                  "ta.key 1\r\n" + account + "\r\nsetenv FORWARD_COMPATIBLE 1\r\nverb 3\r\n");

    QPointer<ImportDialog> d = p.open(path);
    // If OK is disabled, the report text becomes the failure message, showing why the profile was
    // refused.
    QVERIFY2(child<QPushButton>(d, "cmd_ok")->isEnabled(),
             qPrintable(child<QPlainTextEdit>(d, "txt_report")->toPlainText()));
    QVERIFY(!p.prompt(d));  // an account is saved
    // What the service leaves out, in its words, before anything is written.
    const QString report = child<QPlainTextEdit>(d, "txt_report")->toPlainText();
    QVERIFY2(report.contains(QStringLiteral("“setenv FORWARD_COMPATIBLE”已忽略")),
             qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("第3行")), qPrintable(report));  // dev tun0 renamed
    QVERIFY(child<QLabel>(d, "lbl_account")->text().contains(QStringLiteral("alice")));
    QVERIFY(child<QLabel>(d, "lbl_warning")->text().contains(QStringLiteral("参数设置")));
    click(d, "cmd_ok");
    // OK shows exactly one message box; its text and title are checked next.
    QCOMPARE(p.rig.messages.shown.size(), size_t(1));
    QCOMPARE(p.rig.messages.shown[0].text, QStringLiteral("配置文件已导入。请点击“启动VPN”连接。"));
    QCOMPARE(p.rig.messages.shown[0].title, QStringLiteral("提示"));
    // QTRY_VERIFY keeps running the event loop until the deferred delete clears the QPointer.
    QTRY_VERIFY(!d);

    // The previous content survives byte for byte in .bak; in the link row that is beside the
    // target.
    QCOMPARE(fileBytes(written + QStringLiteral(".bak")), QByteArray("old config\r\n"));
    if (throughLink) QCOMPARE(QFileInfo(p.config()).symLinkTarget(), written);
    const QByteArray bytes = fileBytes(written);
    const auto mode = QFile::permissions(written);
    // Owner read and write plus group read, and no other bit: mode 0640.
    QVERIFY((mode & QFile::ReadOwner) && (mode & QFile::WriteOwner) && (mode & QFile::ReadGroup));
    QVERIFY(!(mode & (QFile::ExeOwner | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                      QFile::WriteOther | QFile::ExeOther)));
    const auto config = ovpn::read(bytes);
    QVERIFY2(config, qPrintable(config.detail()));
    std::map<QByteArray, QByteArray> inlined;
    QByteArrayList accountArgs;
    // Collects the body of each inline option by name, and the arguments of auth-user-pass.
    for (const ovpn::Option& option : config->options) {
        if (option.inlined) inlined[option.name] = option.body;
        if (option.name == "auth-user-pass") accountArgs = option.args;
    }
    // For each of the four options, finds its source file in p.files and requires the inline body
    // to equal those bytes exactly.
    for (const auto& [name, key] : {std::pair{"ca", "ca.crt"},
                                    {"cert", "keys/client.crt"},
                                    {"key", "keys/client.key"},
                                    {"tls-auth", "ta.key"}}) {
        const auto file = std::find_if(p.files.begin(), p.files.end(),
                                       [&](const auto& f) { return qstrcmp(f.first, key) == 0; });
        QCOMPARE(inlined[name], file->second);
    }
    // In every row the written config logs in with pwd.txt: a creds.txt or inline account from the
    // profile is not carried over, and the next check confirms the inline password is absent.
    QCOMPARE(accountArgs, QByteArrayList{"pwd.txt"});
    QVERIFY(!bytes.contains("b0b-pw"));
    QVERIFY(bytes.contains("dev \"tun\""));  // as the service runs it
    // The service runs it reading nothing but the account.
    const ovpn::FileReader onlyAccount = [](const QByteArray& name) {
        return name == "pwd.txt"
                   ? platform::Result<QByteArray>("alice\ns3cret\n")
                   : platform::Result<QByteArray>::failure(platform::Failure::Refused);
    };
    const auto prepared = ovpn::prepareClientConfig(*config, onlyAccount);
    QVERIFY2(prepared, qPrintable(prepared.detail()));
    // pwd.txt still holds alice's saved account; nothing from the profile replaced it.
    QCOMPARE(fileBytes(p.account()),
             crlf(credentialLines(editions::kEditionA,
                                  {QStringLiteral("alice"), QStringLiteral("s3cret"), {}, 0, 0})));
}

void TestImportDialog::refusedProfileIsShownAndNeverWritten_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plugin") << QByteArray("plugin x.so")
                            << QStringLiteral("配置文件第9行的指令“plugin”");
    QTest::newRow("up") << QByteArray("up /bin/sh") << QStringLiteral("配置文件第9行的指令“up”");
    QTest::newRow("missing file") << QByteArray("extra-certs gone.pem")
                                  << QStringLiteral("provider/gone.pem：找不到这个文件");
    QTest::newRow("proxy account")
        << QByteArray("http-proxy proxy.example.net 3128 proxy-creds.txt basic")
        << QStringLiteral("配置文件第9行的“http-proxy”带有代理服务器的帐号");
    QTest::newRow("line openvpn cuts")
        << QByteArray("verb 3 ") + QByteArray(260, 'x') << QStringLiteral("配置文件第9行");
}

void TestImportDialog::refusedProfileIsShownAndNeverWritten() {
    QFETCH(QByteArray, line);
    QFETCH(QString, shown);
    Provider p;
    p.saveAccount();
    // proxy-creds.txt exists, so the proxy row is refused for the account it carries rather than
    // for a missing file.
    writeBytes(p.folder() + QStringLiteral("/proxy-creds.txt"), "proxyuser\nproxypass\n");
    writeBytes(p.config(), "old config\r\n");
    QPointer<ImportDialog> d = p.open(p.profile(kProfileHead + line + "\r\n"));
    const QString report = child<QPlainTextEdit>(d, "txt_report")->toPlainText();
    QVERIFY2(report.contains(shown), qPrintable(report));
    QVERIFY(report.contains(QStringLiteral("不能导入")));
    // Advice the operator can follow from this window.
    QVERIFY2(report.endsWith(QStringLiteral("可以按“另选文件...”选择别的配置文件，或请提供这个"
                                            "配置文件的管理员改正后再选择它。")),
             qPrintable(report));
    QVERIFY(!report.contains(QStringLiteral("导入配置文件...")));
    QVERIFY(!child<QPushButton>(d, "cmd_ok")->isEnabled());
    // Clicking the disabled OK does nothing: the dialog stays open, no message is shown, and
    // config.ovpn and .bak are untouched.
    click(d, "cmd_ok");
    QVERIFY(!d.isNull() && d->isVisible());
    QVERIFY(p.rig.messages.shown.empty());
    QCOMPARE(fileBytes(p.config()), QByteArray("old config\r\n"));
    QVERIFY(!QFile::exists(p.config() + QStringLiteral(".bak")));
    // The dialog is still open here, so close() is what deletes it.
    d->close();
}

// The report reads from the top of the profile down, whatever each line is
// about; a code asked at every connection is said beforehand.
void TestImportDialog::reportFollowsTheProfilesLines() {
    Provider p;
    p.saveAccount();
    const QString path = p.profile(kProfileHead +  // lines 1 to 8
                                   "auth-user-pass\r\nca ca.crt\r\ncert keys/client.crt\r\n"
                                   "key keys/client.key\r\nverb 3\r\n"
                                   "static-challenge \"Enter PIN\" 1\r\n"
                                   "setenv FORWARD_COMPATIBLE 1\r\n");
    QPointer<ImportDialog> d = p.open(path);
    const QStringList report = child<QPlainTextEdit>(d, "txt_report")->toPlainText().split(u'\n');
    QList<int> lines;
    // Takes the number between 第 and 行 in each report line; is_sorted then requires the report to
    // follow the profile's order.
    for (const QString& line : report) {
        const qsizetype at = line.indexOf(u'第');
        lines << line.mid(at + 1, line.indexOf(u'行', at) - at - 1).toInt();
    }
    QVERIFY2(std::is_sorted(lines.begin(), lines.end()), qPrintable(report.join(u'\n')));
    QVERIFY2(lines.contains(3) && lines.contains(10) && lines.contains(12) && lines.contains(15),
             qPrintable(report.join(u'\n')));
    const QString challenge = report.value(lines.indexOf(14));
    QVERIFY2(challenge.contains(QStringLiteral("每次连接")) &&
                 challenge.contains(QStringLiteral("Enter PIN")) &&
                 challenge.contains(QStringLiteral("“启动VPN”")),
             qPrintable(report.join(u'\n')));
    d->close();
}

// "另选文件..." in the window that refused a profile: the chooser starts in
// that profile's folder, a cancel changes nothing, another file is checked
// in its place.
void TestImportDialog::anotherFileTakesThePlaceOfARefusedOne() {
    Provider p;
    p.saveAccount();
    QPointer<ImportDialog> d = p.open(p.profile(kProfileHead + "plugin x.so\r\n"));
    QVERIFY(!child<QPushButton>(d, "cmd_ok")->isEnabled());
    // No open answer is set yet, so this click stands for a cancelled chooser. It must be asked
    // once, starting in the refused profile's folder, and leave OK disabled.
    click(d, "cmd_other");
    QCOMPARE(p.rig.fileDialogs.askedOpen.size(), size_t(1));
    QCOMPARE(p.rig.fileDialogs.askedOpen[0].suggestedPath, p.folder());
    QVERIFY(!child<QPushButton>(d, "cmd_ok")->isEnabled());
    // With an answer set, the second click loads fixed.ovpn in place of the refused profile and
    // enables OK.
    p.rig.fileDialogs.openAnswer =
        p.profile(kProfileHead + "ca ca.crt\r\nauth-user-pass\r\n", QStringLiteral("fixed.ovpn"));
    click(d, "cmd_other");
    QVERIFY(child<QLabel>(d, "lbl_file")->text().endsWith(QStringLiteral("fixed.ovpn")));
    QVERIFY(child<QPushButton>(d, "cmd_ok")->isEnabled());
    click(d, "cmd_ok");
    QTRY_VERIFY(!d);
    // The written config carries the remote from kProfileHead.
    QVERIFY(fileBytes(p.config()).contains("vpn.example.net"));
}

void TestImportDialog::cancelWritesNothing() {
    // No account is saved, and cancel must leave no pwd.txt either.
    Provider p;
    writeBytes(p.config(), "old config\r\n");
    QPointer<ImportDialog> d = p.open(p.profile(kProfileHead + "ca ca.crt\r\nauth-user-pass\r\n"));
    QVERIFY(child<QPushButton>(d, "cmd_ok")->isEnabled());
    click(d, "cmd_cancel");
    QTRY_VERIFY(!d);
    QVERIFY(p.rig.messages.shown.empty());
    QCOMPARE(fileBytes(p.config()), QByteArray("old config\r\n"));
    QVERIFY(!QFile::exists(p.config() + QStringLiteral(".bak")));
    QVERIFY(!QFile::exists(p.account()));
}

// Another operator of the shared folder put something where the import
// saves: a link at config.ovpn.bak to a file of someone else's, and at
// config.ovpn an old file, a link or a FIFO. The import copies only a
// regular file into the .bak, never through the link, never waits on the
// FIFO, and leaves files of the saver's own.
void TestImportDialog::plantedFilesAreReplacedNotFollowed_data() {
    QTest::addColumn<QString>("config");
    QTest::newRow("old file") << QStringLiteral("file");
    QTest::newRow("link") << QStringLiteral("link");
    QTest::newRow("fifo") << QStringLiteral("fifo");
}

// The victim file sits outside the provider folder; every row requires its content to be unchanged
// after the import.
void TestImportDialog::plantedFilesAreReplacedNotFollowed() {
    QFETCH(QString, config);
    Provider p;
    p.saveAccount();
    const QString victim = p.rig.dir.filePath(QStringLiteral("victim.txt"));
    writeBytes(victim, "victim\r\n");
    const QByteArray configName = QFile::encodeName(p.config());
    const QByteArray backupName = configName + ".bak";
    const QByteArray victimName = QFile::encodeName(victim);
    // The .bak link points at the victim before the import; writing a backup through it would
    // overwrite the victim.
    QCOMPARE(symlink(victimName.constData(), backupName.constData()), 0);
    if (config == QStringLiteral("file")) {
        writeBytes(p.config(), "old config\r\n");
        // The old config is made writable by everyone; afterwards config.ovpn must be a fresh 0640
        // file owned by the effective uid.
        QCOMPARE(chmod(configName.constData(), 0666), 0);
    } else if (config == QStringLiteral("link")) {
        QCOMPARE(symlink(victimName.constData(), configName.constData()), 0);
    } else {
        QCOMPARE(mkfifo(configName.constData(), 0666), 0);
    }
    // When run as root, gives both planted entries uid and gid 65534 so the ownership checks see
    // entries that are not the saver's.
    for (const QByteArray& name : {configName, backupName})
        if (geteuid() == 0) QCOMPARE(lchown(name.constData(), 65534, 65534), 0);

    QPointer<ImportDialog> d = p.open(p.profile(kProfileHead + "ca ca.crt\r\nauth-user-pass\r\n"));
    click(d, "cmd_ok");
    QTRY_VERIFY(!d);
    QCOMPARE(fileBytes(victim), QByteArray("victim\r\n"));
    struct stat st {};
    // lstat does not follow links, so S_ISREG proves config.ovpn was replaced by a regular file,
    // not written through a link or FIFO.
    QCOMPARE(lstat(configName.constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_uid, geteuid());
    QCOMPARE(st.st_mode & 07777, 0640u);
    QCOMPARE(lstat(backupName.constData(), &st), 0);
    // Only the regular old file is copied into .bak; in the link and FIFO rows the planted .bak
    // link stays as it was.
    if (config == QStringLiteral("file")) {
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_uid, geteuid());
        QCOMPARE(st.st_mode & 07777, 0640u);
        QCOMPARE(fileBytes(QFile::decodeName(backupName)), QByteArray("old config\r\n"));
    } else {
        QVERIFY(S_ISLNK(st.st_mode));  // nothing to keep: left as it was
    }
}

// No account saved: the prompt offers the profile's own account, the
// operator types over the password, and OK saves it in pwd.txt as the
// account dialog does, beside a config.ovpn that holds none of it.
void TestImportDialog::withoutASavedAccountItAsksAndSavesItWithTheImport() {
    Provider p;
    // The profile's account file has CRLF lines; the prompt prefills user and password from it.
    writeBytes(p.folder() + QStringLiteral("/creds.txt"), "bob\r\nold-pw\r\n");
    QPointer<ImportDialog> d =
        p.open(p.profile(kProfileHead + "ca ca.crt\r\nauth-user-pass creds.txt\r\n"));
    QWidget* prompt = p.prompt(d);
    QVERIFY(prompt);
    QCOMPARE(child<QLineEdit>(prompt, "txt_user")->text(), QStringLiteral("bob"));
    QCOMPARE(child<QLineEdit>(prompt, "txt_pwd")->text(), QStringLiteral("old-pw"));
    // Selecting all before typing replaces old-pw instead of appending to it.
    auto* pwd = child<QLineEdit>(prompt, "txt_pwd");
    pwd->selectAll();
    QTest::keyClicks(pwd, QStringLiteral("n3w-pw"));
    click(prompt, "cmd_ok");
    QVERIFY(!p.prompt(d));
    QVERIFY(!QFile::exists(p.account()));  // nothing until the import's OK
    QVERIFY(child<QLabel>(d, "lbl_account")->text().contains(QStringLiteral("bob")));
    click(d, "cmd_ok");
    QTRY_VERIFY(!d);
    // pwd.txt is written in edition A's layout with the typed password.
    QCOMPARE(fileBytes(p.account()),
             crlf(credentialLines(editions::kEditionA,
                                  {QStringLiteral("bob"), QStringLiteral("n3w-pw"), {}, 0, 0})));
    // pwd.txt allows no group or other read or write, stricter than config.ovpn's group read.
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    QVERIFY(!(QFile::permissions(p.account()) & others));
    const QByteArray config = fileBytes(p.config());
    // The config names the account file quoted and holds neither the user nor the old password.
    QVERIFY(config.contains("auth-user-pass \"pwd.txt\"\n"));
    QVERIFY(!config.contains("old-pw") && !config.contains("bob"));
}

// The imported profile logs in with pwd.txt. Edition C's account dialog
// keeps its own file (config/pwd.txt, here another account); the import
// names the dialog that writes pwd.txt and the account in it.
void TestImportDialog::theAccountNamedIsTheOneTheEngineLogsInWith_data() {
    // Edition A names the account dialog ("帐号设置") as the source; edition C names the parameter
    // dialog ("参数设置"), which writes pwd.txt.
    QTest::addColumn<const editions::EditionProfile*>("profile");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("said");
    QTest::newRow("A") << &editions::kEditionA << true
                       << QStringLiteral("帐号：使用“帐号设置”中保存的帐号“alice”。");
    QTest::newRow("C") << &editions::kEditionC << true
                       << QStringLiteral("帐号：使用“参数设置”中保存的帐号“alice”。");
    QTest::newRow("C, none saved")
        << &editions::kEditionC << false
        << QStringLiteral(
               "帐号：这个配置文件需要VPN帐号，“参数设置”中还没有。按“确定”时会请您输入。");
}

void TestImportDialog::theAccountNamedIsTheOneTheEngineLogsInWith() {
    QFETCH(const editions::EditionProfile*, profile);
    QFETCH(bool, saved);
    QFETCH(QString, said);
    Provider p(*profile);
    if (saved) p.saveAccount();
    QDir().mkpath(p.rig.path(QStringLiteral("/config")));
    // Edition C's account dialog file holds carol; the label must name alice or nobody, never
    // carol.
    writeBytes(p.rig.path(QStringLiteral("/config/pwd.txt")), "carol\r\nc4rol\r\n0\r\n");
    QPointer<ImportDialog> d = p.open(p.profile(kProfileHead + "ca ca.crt\r\nauth-user-pass\r\n"));
    QWidget* prompt = p.prompt(d);
    // A prompt opens exactly when no account is saved; it is cancelled before the label is read.
    QCOMPARE(prompt != nullptr, !saved);
    if (prompt) {
        QVERIFY(child<QLabel>(prompt, "lbl_intro")->text().contains(QStringLiteral("“参数设置”")));
        click(prompt, "cmd_cancel");
    }
    QCOMPARE(child<QLabel>(d, "lbl_account")->text(), said);
    d->close();
}

void TestImportDialog::aCancelledPromptWritesNothingAndIsAskedAgain() {
    Provider p;
    QPointer<ImportDialog> d = p.open(p.profile(kProfileHead + "auth-user-pass\r\n"));
    QWidget* prompt = p.prompt(d);
    QVERIFY(prompt);
    // Nothing is prefilled, since neither a saved account nor the profile supplies one.
    QVERIFY(child<QLineEdit>(prompt, "txt_user")->text().isEmpty());
    click(prompt, "cmd_cancel");
    QVERIFY(!p.prompt(d));
    click(d, "cmd_ok");  // no account yet: asked again, nothing written
    QVERIFY(p.prompt(d));
    QVERIFY(!QFile::exists(p.config()));
    QVERIFY(!QFile::exists(p.account()));
    // An empty user name is refused with a message, and nothing is taken.
    click(p.prompt(d), "cmd_ok");
    // One message box refuses the empty name, and the prompt stays up for another try.
    QCOMPARE(p.rig.messages.shown.size(), size_t(1));
    QVERIFY(p.prompt(d)->isVisible());
    d->close();
}

// The typed account and config.ovpn go together: when either cannot be
// written the old config.ovpn is as it was and no new pwd.txt stays behind.
void TestImportDialog::aFailedWriteKeepsTheOldFiles_data() {
    // The row's path is made a folder, so writing that file fails.
    QTest::addColumn<QString>("inTheWay");
    QTest::newRow("pwd.txt") << QStringLiteral("/pwd.txt");
    QTest::newRow("config.ovpn") << QStringLiteral("/config.ovpn");
}

void TestImportDialog::aFailedWriteKeepsTheOldFiles() {
    QFETCH(QString, inTheWay);
    Provider p;
    // Only the pwd.txt row writes an old config; in the other row a folder occupies config.ovpn.
    if (inTheWay != QStringLiteral("/config.ovpn")) writeBytes(p.config(), "old config\r\n");
    QDir().mkpath(p.rig.path(inTheWay));  // a folder where the file belongs
    QPointer<ImportDialog> d = p.open(p.profile(kProfileHead + "auth-user-pass\r\n"));
    QWidget* prompt = p.prompt(d);
    QVERIFY(prompt);
    QTest::keyClicks(child<QLineEdit>(prompt, "txt_user"), QStringLiteral("carol"));
    QTest::keyClicks(child<QLineEdit>(prompt, "txt_pwd"), QStringLiteral("pw"));
    click(prompt, "cmd_ok");
    click(d, "cmd_ok");
    // The failure is one message naming the file that could not be written, and the dialog stays
    // open for another try.
    QCOMPARE(p.rig.messages.shown.size(), size_t(1));
    QVERIFY2(p.rig.messages.shown[0].text.contains(inTheWay.mid(1)),
             qPrintable(p.rig.messages.shown[0].text));
    QVERIFY(d && d->isVisible());
    if (inTheWay == QStringLiteral("/pwd.txt")) {
        QCOMPARE(fileBytes(p.config()), QByteArray("old config\r\n"));
    } else {
        // No pwd.txt holding carol's account is left behind.
        QVERIFY(!QFileInfo(p.account()).exists());
    }
    d->close();
}

// From the menu: the file chooser first (nothing opens when it is
// cancelled), then one import dialog, which a second profile reuses.
void TestImportDialog::theMenuAsksForAProfileAndOpensOneImport() {
    Provider p;
    // A main window with the dialogs registered and started, as the application runs it.
    shell::MainWindow window(p.rig.context);
    app::registerDialogs(window, p.rig.context);
    window.startUp();
    auto* action = window.findChild<QAction*>(QStringLiteral("import_profile"));
    QVERIFY(action);
    // The first trigger finds no chooser answer, so the chooser is asked once with an .ovpn filter
    // and no import dialog opens.
    action->trigger();
    QCOMPARE(p.rig.fileDialogs.askedOpen.size(), size_t(1));
    QVERIFY(p.rig.fileDialogs.askedOpen[0].filter.contains(QStringLiteral("*.ovpn")));
    QVERIFY(!window.openedDialog(QStringLiteral("form_import")));

    const QString first =
        p.profile(kProfileHead + "ca ca.crt\r\nauth-user-pass\r\n", QStringLiteral("one.ovpn"));
    // A refused profile with a .conf name, later passed straight to importProfile.
    const QString second = p.profile(kProfileHead + "plugin x.so\r\n", QStringLiteral("two.conf"));
    p.rig.fileDialogs.openAnswer = first;
    action->trigger();
    QWidget* d = window.openedDialog(QStringLiteral("form_import"));
    QVERIFY(d);
    QVERIFY(child<QLabel>(d, "lbl_file")->text().endsWith(first));
    QVERIFY(child<QPushButton>(d, "cmd_ok")->isEnabled());
    // The open import dialog is reused: the same widget reloads the second profile, and OK turns
    // disabled because that profile is refused.
    window.importProfile(second);  // as "--import" does
    QCOMPARE(window.openedDialog(QStringLiteral("form_import")), d);
    QVERIFY(child<QLabel>(d, "lbl_file")->text().endsWith(second));
    QVERIFY(!child<QPushButton>(d, "cmd_ok")->isEnabled());
    d->close();
}

// After an import the parameter dialog says that an imported profile is in
// use, with the server, port and protocol openvpn takes from it (never
// fields cut from the file by position); OK writes the edition's template
// with them in its place.
void TestImportDialog::parameterDialogShowsTheImportedServer_data() {
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QStringList>("endpoint");  // server, port, protocol
    // The endpoint comes from the remote line's arguments, from separate port and proto lines, or
    // from the first connection block, whose remote carries its own port and protocol.
    QTest::newRow("remote line") << kProfileHead + "ca ca.crt\r\nauth-user-pass\r\n"
                                 << QStringList{QStringLiteral("vpn.example.net"),
                                                QStringLiteral("1194"), QStringLiteral("udp")};
    QTest::newRow("port and proto lines")
        << QByteArray(
               "client\r\ndev tun\r\nport 1195\r\nremote c.example.org\r\n"
               "proto tcp-client\r\nca ca.crt\r\nauth-user-pass\r\n")
        << QStringList{QStringLiteral("c.example.org"), QStringLiteral("1195"),
                       QStringLiteral("tcp-client")};
    QTest::newRow("connection blocks")
        << QByteArray(
               "client\r\ndev tun\r\nproto udp\r\nca ca.crt\r\nauth-user-pass\r\n<connection>\r\n"
               "remote b.example.org 443 tcp-client\r\n</connection>\r\n<connection>\r\n"
               "remote d.example.org\r\n</connection>\r\n")
        << QStringList{QStringLiteral("b.example.org"), QStringLiteral("443"),
                       QStringLiteral("tcp-client")};
}

void TestImportDialog::parameterDialogShowsTheImportedServer() {
    QFETCH(QByteArray, profile);
    QFETCH(QStringList, endpoint);
    Provider p;
    p.saveAccount();
    // Imports first, so the parameter dialog opened afterwards finds the imported config.ovpn.
    QPointer<ImportDialog> d = p.open(p.profile(profile));
    QVERIFY2(child<QPushButton>(d, "cmd_ok")->isEnabled(),
             qPrintable(child<QPlainTextEdit>(d, "txt_report")->toPlainText()));
    click(d, "cmd_ok");
    QTRY_VERIFY(!d);

    ConnectionDialog parameters(p.rig.context, nullptr);
    testing::openModeless(&parameters);
    auto* note = child<QLabel>(&parameters, "lbl_imported");
    QVERIFY(note->isVisible());
    QVERIFY2(note->text().startsWith(
                 QStringLiteral("正在使用导入的配置文件：服务器 %1，端口 %2，协议 %3。")
                     .arg(endpoint[0], endpoint[1], endpoint[2])),
             qPrintable(note->text()));
    QVERIFY(note->text().contains(QStringLiteral("导入的配置文件就被替换了")));
    QCOMPARE(child<QLineEdit>(&parameters, "txt_server")->text(), endpoint[0]);
    QCOMPARE(child<QLineEdit>(&parameters, "txt_port")->text(), endpoint[1]);
    QCOMPARE(child<QComboBox>(&parameters, "comb_proto")->currentText(), endpoint[2]);
    // The user name comes from the saved pwd.txt.
    QCOMPARE(child<QLineEdit>(&parameters, "txt_user")->text(), QStringLiteral("alice"));

    // Under "保存成功！" the note no longer says the imported profile is used.
    std::vector<bool> noteUnderMessage;
    // Records whether the imported-profile note is visible at the moment each message box appears.
    p.rig.messages.onShow = [&](const testing::ShownMessage&) {
        noteUnderMessage.push_back(note->isVisible());
    };
    // Saving shows exactly one message, under which the note is hidden, and writes the edition's
    // template.
    QVERIFY(parameters.save());
    QCOMPARE(noteUnderMessage, std::vector<bool>{false});
    const auto written = platform::readTextLines(p.config());
    QVERIFY(written);
    // The third line of the written file is the remote with the imported server.
    QCOMPARE(written->value(2), QStringLiteral("remote ") + endpoint[0]);
    ConnectionDialog again(p.rig.context, nullptr);
    // The new dialog is never shown, so visibility is checked relative to the dialog itself.
    QVERIFY(!child<QLabel>(&again, "lbl_imported")->isVisibleTo(&again));
    QCOMPARE(child<QLineEdit>(&again, "txt_server")->text(), endpoint[0]);
}

QTEST_MAIN(TestImportDialog)
#include "tst_import_dialog.moc"
