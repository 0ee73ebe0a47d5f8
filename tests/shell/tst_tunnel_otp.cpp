/*
 * Tests the prompt that collects the account and the one-time password or challenge response while
 * the engine waits on its management socket. Console writes a saved account and profile, swaps in
 * an Owners object for the system's answers about files and users, and points the window at a
 * FakeEngine socket. startAndAsk and startAndSend then listen, run startUp, wait for the console
 * to connect, send the engine's lines and wait for the prompt. Each test fills the prompt as an
 * operator would. It then compares answers() with the lines the management protocol expects, or
 * checks the refusal message, the stop command, the fresh prompt, or which saved account is filled
 * in.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDirIterator>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <map>

#include "app/console.h"
#include "engine/engine.h"
#include "engine/management_client.h"
#include "platform/ownership.h"
#include "shell/main_window.h"
#include "shell/tunnel_status.h"
#include "support/fake_engine.h"
#include "support/recorders.h"
#include "support/widgets.h"

using editions::Window;
using testing::child;

namespace {

// The two lines a correct OK sends for the saved name alice and the password s3cret, in the order
// they are sent.
const QList<QByteArray> kAccountAlice = {"username \"Auth\" \"alice\"",
                                         "password \"Auth\" \"s3cret\""};
// The engine's request for the 'Auth' username and password with no challenge, ending in CRLF.
const QByteArray kAsk = ">PASSWORD:Need 'Auth' username/password\r\n";
// The note shown when the saved account is withheld ("the current profile was saved by another
// operator, please enter your password"); its text is set even while the note is hidden.
const QString kForeignProfile = QStringLiteral("当前配置文件由其他操作员保存，请输入您的口令");

// The system's word on the files in the temporary install directory, with
// what a test changes in it (another owner, other rights), and the users a
// test says the system has (none: a build tree).
struct Owners final : platform::Ownership {
    // The real user, so files the test writes count as the operator's own unless a change says
    // otherwise.
    uid_t currentUser() const override { return ::getuid(); }
    // Only names a test adds to users resolve; with the map empty, every lookup gives nullopt.
    std::optional<uid_t> userId(const QString& name) const override {
        const auto found = users.find(name);
        return found == users.end() ? std::nullopt : std::optional<uid_t>(found->second);
    }
    // Takes the real status of the file below installDir, then applies the change registered under
    // the same relative name, such as "config.ovpn". A failed status is returned untouched.
    platform::Result<platform::FileStatus> fileStatus(
        const QString& installDir, const QString& relative,
        const platform::InstallLinks& links) const override {
        auto status = platform::fileStatusBelow(installDir, relative, links);
        if (const auto change = changes.find(relative); status && change != changes.end())
            change->second(*status);
        return status;
    }
    std::map<QString, uid_t> users;
    // Keyed by the path relative to the install directory, exactly as fileStatus receives it.
    std::map<QString, std::function<void(platform::FileStatus&)>> changes;
};

// Edition A's console with "动态口令" ticked, its engine running and asking
// for the account over the management socket.
struct Console {
    // engine takes its socket path from rig, which works because rig is declared, and so built,
    // before it.
    Console() : rig(editions::kEditionA), engine(rig.path(QStringLiteral("/run/management.sock"))) {
        // Five lines: the name alice, an empty password, "0", "1", and a line reading "line one:
        // account; line two: password". With the password empty, the prompt's password box starts
        // empty.
        testing::writeBytes(
            rig.path(QStringLiteral("/pwd.txt")),
            testing::crlf({QStringLiteral("alice"), QString(), QStringLiteral("0"),
                           QStringLiteral("1"), QStringLiteral("第一行：帐号；第二行：密码")}));
        // The operator saved the profile the engine runs.
        testing::writeBytes(rig.path(QStringLiteral("/config.ovpn")), "client\r\n");
        // The window asks owners about files and users; owners is declared before window, so it
        // outlives it.
        rig.services.ownership = &owners;
        // Reported running, so start-up treats the engine as live and cancelling has something to
        // stop.
        rig.processes.count = 1;
        window = std::make_unique<shell::MainWindow>(rig.context);
        // The real dialogs, not recording factories, so the prompt here is the real one.
        app::registerDialogs(*window, rig.context);
        // A short retry, so a reconnect to the fake engine fits within the tests' waits.
        window->tunnel().client().setRetryInterval(std::chrono::milliseconds(100));
        // Sized and shown so that the prompt's centring and focus can be checked against a visible
        // window.
        window->resize(900, 700);
        window->show();
    }
    // Start-up with the engine already waiting: the prompt comes at once.
    QDialog* startAndAsk() {
        // listen comes before startUp so the socket is there when the console connects. Any
        // failing step returns nullptr, which each test QVERIFYs.
        if (!engine.listen()) return nullptr;
        window->startUp();
        if (!engine.waitForConsole()) return nullptr;
        engine.send(kAsk);
        return waitForPrompt();
    }
    // The engine already waiting with `lines`; the service's record of the
    // server's question beside the socket when `record` is given.
    QDialog* startAndSend(const QByteArray& lines, const QByteArray& record = {}) {
        // Written before startUp, so the record is already beside the socket when the request
        // arrives.
        if (!record.isEmpty())
            testing::writeBytes(rig.path(QStringLiteral("/run/challenge.txt")), record);
        if (!engine.listen()) return nullptr;
        window->startUp();
        if (!engine.waitForConsole()) return nullptr;
        engine.send(lines);
        return waitForPrompt();
    }
    QDialog* waitForPrompt() {
        (void)QTest::qWaitFor([this] { return prompt() && prompt()->isVisible(); }, 3000);
        return prompt();
    }
    QDialog* prompt() const {
        // Null when no such dialog is open, which is how the tests see the prompt close.
        return qobject_cast<QDialog*>(window->openedDialog(Window::OneTimePassword));
    }
    // What the console sent after asking for the state.
    QList<QByteArray> answers() const { return engine.lines().mid(3); }

    // engine is built from rig.path, and window, declared last, is destroyed first, before the
    // engine and owners it talks to.
    testing::Rig rig;
    Owners owners;
    testing::FakeEngine engine;
    std::unique_ptr<shell::MainWindow> window;
};

// Typing: keys for ASCII, an input method's commit for the rest (as a
// Chinese input method hands over its characters).
void type(QLineEdit* box, const QString& text) {
    for (QChar c : text) {
        // ASCII goes through key clicks; anything else is committed one character at a time, which
        // covers a typed name such as 张三.
        if (c.unicode() < 0x80) {
            QTest::keyClicks(box, QString(c));
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            // Sent synchronously to the box, so each character is in place before the next one
            // arrives.
            QApplication::sendEvent(box, &commit);
        }
    }
}

void paste(QLineEdit* box, const QString& text) {
    box->setFocus();
    // The clipboard route lets line breaks and tabs reach the box; refusesWhatCannotBeSent checks
    // that they arrive.
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
}

// Every file below the folder holds nothing of `secret`.
bool foundInFiles(const QString& folder, const QByteArray& secret) {
    // Counts hidden files and all subfolders, and returns true at the first file that holds the
    // bytes.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (testing::fileBytes(it.next()).contains(secret)) return true;
    return false;
}

}  // namespace

class TestTunnelOtp final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void promptLooksAsTheOtherDialogs();
    void okSendsTheAccountAndCloses_data();
    void okSendsTheAccountAndCloses();
    void cancellingStopsTheEngine_data();
    void cancellingStopsTheEngine();
    void refusesWhatCannotBeSent_data();
    void refusesWhatCannotBeSent();
    void wrongPasswordGivesAFreshPrompt();
    void engineGoneBeforeTheAnswer();
    void answersAChallenge_data();
    void answersAChallenge();
    void wrongResponseIsAskedAgain_data();
    void wrongResponseIsAskedAgain();
    void checksTheResponse_data();
    void checksTheResponse();
    void fillsOnlyTheOperatorsOwnAccount_data();
    void fillsOnlyTheOperatorsOwnAccount();
    void tellsNothingToAnotherProgram();
};

void TestTunnelOtp::promptLooksAsTheOtherDialogs() {
    Console c;
    QDialog* prompt = c.startAndAsk();
    QVERIFY(prompt);
    QCOMPARE(prompt->objectName(), QStringLiteral("form_otp"));
    QCOMPARE(prompt->windowTitle(), QStringLiteral("动态口令"));
    // Non-modal, so the main window stays usable while the prompt is open.
    QVERIFY(!prompt->isModal());
    QVERIFY(!(prompt->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(prompt->windowFlags() & Qt::WindowMaximizeButtonHint));
    // Centred on the main window within 40 pixels of Manhattan distance; the offset is the failure
    // message.
    const QPoint offset = prompt->frameGeometry().center() - c.window->frameGeometry().center();
    QVERIFY2(offset.manhattanLength() < 40,
             qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    // The panel still shows the fixed text; the main window stays usable.
    QCOMPARE(c.window->findChild<QLabel*>(QStringLiteral("Panel2"))->text(),
             QStringLiteral("VPN服务：正在运行中..."));
    auto* user = child<QLineEdit>(prompt, "txt_user");
    auto* otp = child<QLineEdit>(prompt, "txt_otp");
    // The name comes from pwd.txt's first line, and the password box starts empty.
    QCOMPARE(user->text(), QStringLiteral("alice"));
    QCOMPARE(otp->text(), QString());
    QCOMPARE(otp->echoMode(), QLineEdit::Password);
    // The mask character is set through the style sheet as well as through the echo mode.
    QVERIFY(otp->styleSheet().contains(QStringLiteral("lineedit-password-character: 42")));
    // Focus can only be checked while the prompt is the active window; where the platform leaves
    // it inactive, the check passes.
    QCOMPARE(otp->hasFocus() || !prompt->isActiveWindow(), true);
    QStringList labels;
    // Only labels with a buddy count, and sorting makes their layout order irrelevant.
    for (auto* label : prompt->findChildren<QLabel*>())
        if (label->buddy()) labels << label->text();
    labels.sort();
    QCOMPARE(labels, (QStringList{QStringLiteral("动态口令"), QStringLiteral("用户名")}));
    QVERIFY(!child<QPushButton>(prompt, "cmd_ok")->icon().isNull());
    QVERIFY(!child<QPushButton>(prompt, "cmd_quxiao")->icon().isNull());
    // Asked again while open: the same prompt, no second one.
    c.engine.send(kAsk);
    // Nothing to poll for, so a fixed wait gives a second prompt the chance to appear if one
    // would.
    QTest::qWait(200);
    QCOMPARE(c.window->findChildren<QDialog*>(QStringLiteral("form_otp")).size(), 1);
}

void TestTunnelOtp::okSendsTheAccountAndCloses_data() {
    QTest::addColumn<QString>("user");  // typed over the name from pwd.txt; empty keeps it
    QTest::addColumn<QString>("otp");
    QTest::addColumn<bool>("enterKey");
    QTest::addColumn<QList<QByteArray>>("sent");
    // The first two rows differ only in how the answer is submitted, and both send kAccountAlice.
    QTest::newRow("name from pwd.txt, OK button")
        << QString() << QStringLiteral("s3cret") << false << kAccountAlice;
    QTest::newRow("enter in the password box")
        << QString() << QStringLiteral("s3cret") << true << kAccountAlice;
    // Quoting is the client's: GBK bytes, quotes and backslashes escaped.
    QTest::newRow("typed name, quote and backslash")
        << QStringLiteral("张三") << QStringLiteral("a\"b\\c") << false
        << QList<QByteArray>{"username \"Auth\" \"\xd5\xc5\xc8\xfd\"",
                             "password \"Auth\" \"a\\\"b\\\\c\""};
}

void TestTunnelOtp::okSendsTheAccountAndCloses() {
    QFETCH(QString, user);
    QFETCH(QString, otp);
    QFETCH(bool, enterKey);
    QFETCH(QList<QByteArray>, sent);
    Console c;
    QDialog* prompt = c.startAndAsk();
    QVERIFY(prompt);
    if (!user.isEmpty()) {
        auto* box = child<QLineEdit>(prompt, "txt_user");
        // selectAll first, so the typed name replaces alice instead of joining it.
        box->selectAll();
        type(box, user);
    }
    auto* otpBox = child<QLineEdit>(prompt, "txt_otp");
    // Key clicks are enough because every password in these rows is ASCII.
    QTest::keyClicks(otpBox, otp);
    if (enterKey)
        QTest::keyClick(otpBox, Qt::Key_Return);
    else
        QTest::mouseClick(child<QPushButton>(prompt, "cmd_ok"), Qt::LeftButton);
    // Polled, since the lines reach the fake engine over the socket.
    QTRY_COMPARE(c.answers(), sent);
    QTRY_VERIFY(!c.prompt());
    // An accepted answer shows no message and starts no command.
    QCOMPARE(c.rig.messages.texts(), QString());
    QVERIFY(c.rig.processes.started.empty());
    // The one-time password went to the engine only.
    QVERIFY(!foundInFiles(c.rig.dir.path(), otp.toUtf8()));
}

void TestTunnelOtp::cancellingStopsTheEngine_data() {
    QTest::addColumn<QString>("how");
    // All three ways of dismissing the prompt are expected to act as cancel.
    QTest::newRow("cancel button") << QStringLiteral("cancel");
    QTest::newRow("escape key") << QStringLiteral("escape");
    QTest::newRow("close box") << QStringLiteral("close");
}

void TestTunnelOtp::cancellingStopsTheEngine() {
    QFETCH(QString, how);
    Console c;
    QDialog* prompt = c.startAndAsk();
    QVERIFY(prompt);
    // An answer is half-typed first, to show that it is dropped rather than sent.
    QTest::keyClicks(child<QLineEdit>(prompt, "txt_otp"), QStringLiteral("123"));
    if (how == u"cancel")
        QTest::mouseClick(child<QPushButton>(prompt, "cmd_quxiao"), Qt::LeftButton);
    else if (how == u"escape")
        QTest::keyClick(child<QLineEdit>(prompt, "txt_otp"), Qt::Key_Escape);
    else
        prompt->close();
    QTRY_VERIFY(!c.prompt());
    // The expected stop command comes from the engine module for the same edition and install
    // directory, so it is not written out here.
    const platform::Command stop = engine::stopCommand(editions::kEditionA, c.rig.installDir);
    QCOMPARE(c.rig.processes.started.size(), size_t(1));
    QCOMPARE(c.rig.processes.started.front().program, stop.program);
    QCOMPARE(c.rig.processes.started.front().arguments, stop.arguments);
    // "VPN service stopped successfully!!!", after which panel 2 turns to stopped.
    QCOMPARE(c.rig.messages.texts(), QStringLiteral("VPN服务停止成功！！！"));
    QCOMPARE(c.window->findChild<QLabel*>(QStringLiteral("Panel2"))->text(),
             QStringLiteral("VPN服务：处于停止状态..."));
    // Nothing reached the engine.
    QCOMPARE(c.answers(), QList<QByteArray>());
}

void TestTunnelOtp::refusesWhatCannotBeSent_data() {
    QTest::addColumn<QString>("user");  // pasted over the name; empty keeps it
    QTest::addColumn<QString>("otp");   // pasted
    QTest::addColumn<QString>("message");
    // A line break would end the username line and begin a second line to the engine, so the name
    // is refused before anything is sent.
    QTest::newRow("line break in the name")
        << QStringLiteral("alice\nstate off") << QStringLiteral("s3cret")
        << QStringLiteral("用户名：不能含有换行符、制表符等控制字符，请重新输入。");
    QTest::newRow("tab in the name")
        << QStringLiteral("al\tice") << QStringLiteral("s3cret")
        << QStringLiteral("用户名：不能含有换行符、制表符等控制字符，请重新输入。");
    // The emoji has no GBK form, and the message quotes the offending character.
    QTest::newRow("name not in GBK")
        << QStringLiteral("alice😀") << QStringLiteral("s3cret")
        << QStringLiteral("用户名：含有无法保存的字符“😀”，请重新输入。");
    QTest::newRow("line break in the password")
        << QString() << QStringLiteral("s3\ncret")
        << QStringLiteral("动态口令：不能含有换行符、制表符等控制字符，请重新输入。");
    // An empty password is refused with its own message.
    QTest::newRow("no password") << QString() << QString()
                                 << QStringLiteral("动态口令：请输入动态口令。");
}

void TestTunnelOtp::refusesWhatCannotBeSent() {
    QFETCH(QString, user);
    QFETCH(QString, otp);
    QFETCH(QString, message);
    Console c;
    QDialog* prompt = c.startAndAsk();
    QVERIFY(prompt);
    if (!user.isEmpty()) {
        child<QLineEdit>(prompt, "txt_user")->selectAll();
        // Pasted rather than typed so that control characters reach the box; the next check
        // confirms they did.
        paste(child<QLineEdit>(prompt, "txt_user"), user);
        QCOMPARE(child<QLineEdit>(prompt, "txt_user")->text(), user);
    }
    if (!otp.isEmpty()) paste(child<QLineEdit>(prompt, "txt_otp"), otp);
    QTest::mouseClick(child<QPushButton>(prompt, "cmd_ok"), Qt::LeftButton);
    // The message is shown at once, during the click.
    QCOMPARE(c.rig.messages.texts(), message);
    // A fixed wait, so that a late close or send would show up before the checks.
    QTest::qWait(100);
    // The same dialog object, still open, so what the operator typed stays there for correction.
    QCOMPARE(c.prompt(), prompt);
    QVERIFY(prompt->isVisible());
    QCOMPARE(c.answers(), QList<QByteArray>());
    QVERIFY(c.rig.processes.started.empty());
}

void TestTunnelOtp::wrongPasswordGivesAFreshPrompt() {
    Console c;
    QDialog* prompt = c.startAndAsk();
    QVERIFY(prompt);
    QTest::keyClicks(child<QLineEdit>(prompt, "txt_otp"), QStringLiteral("wrong"));
    QTest::mouseClick(child<QPushButton>(prompt, "cmd_ok"), Qt::LeftButton);
    // The prompt closes as soon as the answer is sent, before the engine replies.
    QTRY_VERIFY(!c.prompt());
    // openvpn with "auth-retry interact" says so and asks again.
    c.engine.send(
        ">PASSWORD:Verification Failed: 'Auth'\r\n"
        ">STATE:1797120412,RECONNECTING,auth-failure,,,,,\r\n");
    // The failure, "login failed: account or password wrong", shows both in the tray's state line
    // and in panel 2's accessible description.
    QTRY_COMPARE(c.rig.tray->stateLine, QStringLiteral("登录失败：帐号或密码错误"));
    QCOMPARE(c.window->findChild<QLabel*>(QStringLiteral("Panel2"))->accessibleDescription(),
             QStringLiteral("登录失败：帐号或密码错误"));
    c.engine.send(kAsk);
    // The fresh prompt refills the saved name and leaves the password empty.
    QDialog* again = c.waitForPrompt();
    QVERIFY(again);
    QCOMPARE(child<QLineEdit>(again, "txt_user")->text(), QStringLiteral("alice"));
    QCOMPARE(child<QLineEdit>(again, "txt_otp")->text(), QString());
    // A one-time password is the account's password: no response was refused.
    QVERIFY(!child<QLabel>(again, "lbl_refused")->isVisible());

    // Asked again while a half-typed answer is in the box: it starts empty.
    QTest::keyClicks(child<QLineEdit>(again, "txt_otp"), QStringLiteral("s3c"));
    // The open dialog is reused, and the new request clears the half-typed answer.
    c.engine.send(kAsk);
    QTRY_COMPARE(child<QLineEdit>(again, "txt_otp")->text(), QString());
    QTest::keyClicks(child<QLineEdit>(again, "txt_otp"), QStringLiteral("s3cret"));
    QTest::mouseClick(child<QPushButton>(again, "cmd_ok"), Qt::LeftButton);
    // mid(2) skips the wrong attempt's two lines, so only the second answer is compared.
    QTRY_COMPARE(c.answers().mid(2), kAccountAlice);
}

void TestTunnelOtp::engineGoneBeforeTheAnswer() {
    Console c;
    QDialog* prompt = c.startAndAsk();
    QVERIFY(prompt);
    // A WAIT state, shown as "connecting...", proves the console is following the engine's states
    // before the engine goes.
    c.engine.send(">STATE:1797120420,WAIT,,,,,,\r\n");
    QTRY_COMPARE(c.rig.tray->stateLine, QStringLiteral("正在连接..."));
    // With count 0 the console sees no service, so after the socket closes it has nothing to stop.
    c.rig.processes.count = 0;  // the service has ended, and its openvpn with it
    c.engine.stop();
    // The state drops to "not connected" once the socket closes.
    QTRY_COMPARE(c.rig.tray->stateLine, QStringLiteral("未连接"));
    QTest::keyClicks(child<QLineEdit>(prompt, "txt_otp"), QStringLiteral("s3cret"));
    QTest::mouseClick(child<QPushButton>(prompt, "cmd_ok"), Qt::LeftButton);
    // OK with no engine left shows "the VPN service is no longer waiting for the one-time
    // password, please restart it", closes the prompt and starts no stop command.
    QCOMPARE(c.rig.messages.texts(),
             QStringLiteral("VPN服务已不再等待动态口令，请重新启动VPN服务。"));
    QTRY_VERIFY(!c.prompt());
    QVERIFY(c.rig.processes.started.empty());
}

void TestTunnelOtp::answersAChallenge_data() {
    QTest::addColumn<QByteArray>("lines");   // what the engine sends
    QTest::addColumn<QByteArray>("record");  // the service's run/challenge.txt
    QTest::addColumn<QString>("shown");      // the question as shown
    QTest::addColumn<bool>("echo");
    QTest::addColumn<QString>("user");  // in the box; empty: no user box
    QTest::addColumn<bool>("userFixed");
    QTest::addColumn<bool>("passwordBox");
    QTest::addColumn<QString>("password");  // typed
    QTest::addColumn<QString>("response");  // typed
    QTest::addColumn<QList<QByteArray>>("sent");
    const QString alice = QStringLiteral("alice");
    // Static challenge: the digit after SC: sets echo (1 echoed, 0 masked), and the text after the
    // comma is the question. The typed password and response go back combined in one SCRV1
    // password line.
    QTest::newRow("static, echoed, utf-8")
        << QByteArray(
               ">PASSWORD:Need 'Auth' username/password SC:1,\xe8\xaf\xb7\xe8\xbe\x93"
               "\xe5\x85\xa5 PIN\r\n")
        << QByteArray() << QStringLiteral("请输入 PIN") << true << alice << false << true
        << QStringLiteral("s3cret") << QStringLiteral("123456")
        << QList<QByteArray>{"username \"Auth\" \"alice\"",
                             "password \"Auth\" \"SCRV1:czNjcmV0:MTIzNDU2\""};
    QTest::newRow("static, masked, gbk")
        << QByteArray(
               ">PASSWORD:Need 'Auth' username/password SC:0,\xc7\xeb\xca\xe4\xc8\xeb"
               "\r\n")
        << QByteArray() << QStringLiteral("请输入") << false << alice << false << true
        << QStringLiteral("s3cret") << QStringLiteral("9")
        << QList<QByteArray>{"username \"Auth\" \"alice\"",
                             "password \"Auth\" \"SCRV1:czNjcmV0:OQ==\""};
    // The question arrives in a failed verification: flags R,E, the state st1, then the name and
    // the question text. The user box shows the name the question carries (bob) and is read-only,
    // the password box is hidden, and the response goes back as CRV1::st1::654321.
    QTest::newRow("server's question")
        << QByteArray(
               ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R,E:st1:Ym9i:"
               "\xe8\xaf\xb7\xe8\xbe\x93\xe5\x85\xa5 code']\r\n"
               ">STATE:1797120412,RECONNECTING,auth-failure,,,,,\r\n"
               ">PASSWORD:Need 'Auth' username/password\r\n")
        << QByteArray() << QStringLiteral("请输入 code") << true << QStringLiteral("bob") << true
        << false << QString() << QStringLiteral("654321")
        << QList<QByteArray>{"username \"Auth\" \"bob\"",
                             "password \"Auth\" \"CRV1::st1::654321\""};
    // The openvpn the service started again never heard the question.
    QTest::newRow("server's question kept by the service")
        << QByteArray(">PASSWORD:Need 'Auth' username/password\r\n")
        << QByteArray("CRV1:R:st2:YWxpY2U=:Token\n") << QStringLiteral("Token") << false << alice
        << true << false << QString() << QStringLiteral("77")
        << QList<QByteArray>{"username \"Auth\" \"alice\"", "password \"Auth\" \"CRV1::st2::77\""};
    // A pending login with CR_TEXT shows no user or password box, and the response goes back in a
    // cr-response line.
    QTest::newRow("pending login")
        << QByteArray(">STATE:1797120412,AUTH_PENDING,60,,,,,\r\n>INFOMSG:CR_TEXT:R,E:TOTP\r\n")
        << QByteArray() << QStringLiteral("TOTP") << true << QString() << false << false
        << QString() << QStringLiteral("123") << QList<QByteArray>{"cr-response MTIz"};
    // The server's text is no markup, and long text is cut.
    QTest::newRow("markup and length")
        << QByteArray(">INFOMSG:CR_TEXT:R:<a href='x'>" + QByteArray(400, 'y') + "</a>\r\n")
        << QByteArray() << QStringLiteral("<a href='x'>") + QString(244, u'y') << false << QString()
        << false << false << QString() << QStringLiteral("1")
        << QList<QByteArray>{"cr-response MQ=="};
}

void TestTunnelOtp::answersAChallenge() {
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, record);
    QFETCH(QString, shown);
    QFETCH(bool, echo);
    QFETCH(QString, user);
    QFETCH(bool, userFixed);
    QFETCH(bool, passwordBox);
    QFETCH(QString, password);
    QFETCH(QString, response);
    QFETCH(QList<QByteArray>, sent);
    Console c;
    QDialog* prompt = c.startAndSend(lines, record);
    QVERIFY(prompt);
    auto* question = child<QLabel>(prompt, "lbl_challenge");
    QVERIFY(question->isVisible());
    QVERIFY(!child<QLabel>(prompt, "lbl_refused")->isVisible());
    QCOMPARE(question->text(), shown);
    // Plain text, so the server's text shows as written and no link in it is live.
    QCOMPARE(question->textFormat(), Qt::PlainText);
    QCOMPARE(child<QLabel>(prompt, "Label2")->text(), QStringLiteral("应答"));
    auto* userBox = child<QLineEdit>(prompt, "txt_user");
    // The user box is hidden where the row has no user, and read-only where the question fixes the
    // name.
    QCOMPARE(userBox->isVisible(), !user.isEmpty());
    if (!user.isEmpty()) QCOMPARE(userBox->text(), user);
    QCOMPARE(userBox->isReadOnly(), userFixed);
    auto* passwordBoxWidget = child<QLineEdit>(prompt, "txt_password");
    QCOMPARE(passwordBoxWidget->isVisible(), passwordBox);
    // The password box masks its text whether it is shown or not.
    QCOMPARE(passwordBoxWidget->echoMode(), QLineEdit::Password);
    auto* answer = child<QLineEdit>(prompt, "txt_otp");
    QCOMPARE(answer->echoMode(), echo ? QLineEdit::Normal : QLineEdit::Password);
    // The password box comes first when empty (nothing saved in pwd.txt).
    if (passwordBox) {
        // pwd.txt saves no password, so the password box takes focus first; polled, since focus
        // arrives after the prompt is shown.
        QTRY_VERIFY(passwordBoxWidget->hasFocus() || !prompt->isActiveWindow());
        QTest::keyClicks(passwordBoxWidget, password);
    }
    QTest::keyClicks(answer, response);
    // displayText matches what was typed only when the box echoes; otherwise it shows mask
    // characters.
    QCOMPARE(answer->displayText() == response, echo);
    // Return in the response box submits just as OK does.
    QTest::keyClick(answer, Qt::Key_Return);
    QTRY_COMPARE(c.answers(), sent);
    QTRY_VERIFY(!c.prompt());
    QCOMPARE(c.rig.messages.texts(), QString());
    QVERIFY(c.rig.processes.started.empty());
}

void TestTunnelOtp::wrongResponseIsAskedAgain_data() {
    QTest::addColumn<QByteArray>("ask");
    QTest::addColumn<QByteArray>("refused");  // the engine's lines after the answer
    QTest::addColumn<QString>("shownAgain");  // empty: the plain account prompt
    QTest::addColumn<QList<QByteArray>>("second");
    const QByteArray need = ">PASSWORD:Need 'Auth' username/password";
    const QByteArray failed = ">PASSWORD:Verification Failed: 'Auth'\r\n";
    // After a failed static challenge the engine repeats the same question, so the prompt shows
    // PIN again and the second answer is again one SCRV1 line.
    QTest::newRow("static") << need + " SC:1,PIN\r\n"
                            << failed + need + " SC:1,PIN\r\n"
                            << QStringLiteral("PIN")
                            << QList<QByteArray>{"username \"Auth\" \"alice\"",
                                                 "password \"Auth\" \"SCRV1:czNjcmV0:MjI=\""};
    // The server asks another question with a new state.
    QTest::newRow("server asks again")
        << ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R:st1:YWxpY2U=:Code']\r\n" + need + "\r\n"
        << ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R:st2:YWxpY2U=:Wrong, again']\r\n" + need +
               "\r\n"
        << QStringLiteral("Wrong, again")
        << QList<QByteArray>{"username \"Auth\" \"alice\"", "password \"Auth\" \"CRV1::st2::22\""};
    // The server refuses: the login starts over with the account.
    QTest::newRow("server refuses")
        << ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R:st1:YWxpY2U=:Code']\r\n" + need + "\r\n"
        << failed + need + "\r\n"
        << QString()
        << QList<QByteArray>{"username \"Auth\" \"alice\"", "password \"Auth\" \"22\""};
}

void TestTunnelOtp::wrongResponseIsAskedAgain() {
    QFETCH(QByteArray, ask);
    QFETCH(QByteArray, refused);
    QFETCH(QString, shownAgain);
    QFETCH(QList<QByteArray>, second);
    Console c;
    QDialog* prompt = c.startAndSend(ask);
    QVERIFY(prompt);
    QVERIFY(!child<QLabel>(prompt, "lbl_refused")->isVisible());
    // The password box is visible only for a static challenge; the saved password is empty, so it
    // is typed.
    if (auto* password = child<QLineEdit>(prompt, "txt_password"); password->isVisible())
        QTest::keyClicks(password, QStringLiteral("s3cret"));
    QTest::keyClicks(child<QLineEdit>(prompt, "txt_otp"), QStringLiteral("11"));
    QTest::mouseClick(child<QPushButton>(prompt, "cmd_ok"), Qt::LeftButton);
    QTRY_VERIFY(!c.prompt());
    // Waits for the first answer's two lines, so the refusal reaches the console after its answer.
    QTRY_COMPARE(c.answers().size(), 2);
    // The second answer starts at index 2 of answers(), because the first answer took indexes 0
    // and 1.
    const qsizetype firstAnswer = 2;
    c.engine.send(refused);
    QDialog* again = c.waitForPrompt();
    QVERIFY(again);
    // The response was refused, not the account: the prompt and the news say so.
    const QString wrong = QStringLiteral("验证码（应答）错误，请重新输入");
    auto* refusal = child<QLabel>(again, "lbl_refused");
    QTRY_VERIFY(refusal->isVisible());
    QCOMPARE(refusal->text(), wrong);
    const std::vector<QString>& news = c.rig.tray->notifications;
    // Exactly one notification, in the form "title|text", names the refused response, and none may
    // blame the account or password.
    QVERIFY(std::count(news.begin(), news.end(), QStringLiteral("VPN登录失败|") + wrong) == 1);
    for (const QString& told : news)
        QVERIFY2(!told.contains(QStringLiteral("帐号或密码")), qPrintable(told));
    auto* question = child<QLabel>(again, "lbl_challenge");
    // The question, and the label "应答" (response), appear only when a question is shown again;
    // otherwise the label goes back to "动态口令".
    QCOMPARE(question->isVisible(), !shownAgain.isEmpty());
    if (!shownAgain.isEmpty()) QCOMPARE(question->text(), shownAgain);
    QCOMPARE(child<QLabel>(again, "Label2")->text(),
             shownAgain.isEmpty() ? QStringLiteral("动态口令") : QStringLiteral("应答"));
    QCOMPARE(child<QLineEdit>(again, "txt_otp")->text(), QString());
    // The name may be fixed only while a question is shown; the plain account prompt leaves it
    // editable.
    QVERIFY(!child<QLineEdit>(again, "txt_user")->isReadOnly() || !shownAgain.isEmpty());
    QCOMPARE(child<QLineEdit>(again, "txt_user")->text(), QStringLiteral("alice"));
    if (auto* password = child<QLineEdit>(again, "txt_password"); password->isVisible())
        QTest::keyClicks(password, QStringLiteral("s3cret"));
    QTest::keyClicks(child<QLineEdit>(again, "txt_otp"), QStringLiteral("22"));
    QTest::mouseClick(child<QPushButton>(again, "cmd_ok"), Qt::LeftButton);
    QTRY_COMPARE(c.answers().mid(firstAnswer), second);
    QCOMPARE(c.rig.messages.texts(), QString());
}

void TestTunnelOtp::checksTheResponse_data() {
    QTest::addColumn<QByteArray>("ask");
    QTest::addColumn<QString>("pasted");   // into the response box
    QTest::addColumn<QString>("message");  // empty: sent
    QTest::addColumn<QList<QByteArray>>("sent");
    const QByteArray question =
        ">PASSWORD:Verification Failed: 'Auth' ['CRV1:%1:st:YWxpY2U=:Code']\r\n"
        ">PASSWORD:Need 'Auth' username/password\r\n";
    QTest::newRow("required, none typed")
        << QByteArray(question).replace("%1", "R") << QString()
        << QStringLiteral("应答：请输入上面的问题所要求的应答。") << QList<QByteArray>{};
    // Without R the server wants no response: OK goes on with none.
    QTest::newRow("not required") << QByteArray(question).replace("%1", "E") << QString()
                                  << QString()
                                  << QList<QByteArray>{"username \"Auth\" \"alice\"",
                                                       "password \"Auth\" \"CRV1::st::\""};
    // A pasted line break would start a second line after the response, so it is refused.
    QTest::newRow("line break pasted")
        << QByteArray(">INFOMSG:CR_TEXT:R:TOTP\r\n") << QStringLiteral("1\ncr-response x")
        << QStringLiteral("应答：不能含有换行符、制表符等控制字符，请重新输入。")
        << QList<QByteArray>{};
    // The saved password is empty, so a static challenge with none typed gets the password message
    // even though a response was given.
    QTest::newRow("static, no password")
        << QByteArray(">PASSWORD:Need 'Auth' username/password SC:1,PIN\r\n")
        << QStringLiteral("12") << QStringLiteral("密码：请输入密码。") << QList<QByteArray>{};
}

void TestTunnelOtp::checksTheResponse() {
    QFETCH(QByteArray, ask);
    QFETCH(QString, pasted);
    QFETCH(QString, message);
    QFETCH(QList<QByteArray>, sent);
    Console c;
    QDialog* prompt = c.startAndSend(ask);
    QVERIFY(prompt);
    if (!pasted.isEmpty()) paste(child<QLineEdit>(prompt, "txt_otp"), pasted);
    QTest::mouseClick(child<QPushButton>(prompt, "cmd_ok"), Qt::LeftButton);
    QCOMPARE(c.rig.messages.texts(), message);
    // An empty message means the answer went out, so the test compares it and returns.
    if (message.isEmpty()) {
        QTRY_COMPARE(c.answers(), sent);
        QTRY_VERIFY(!c.prompt());
        return;
    }
    // Otherwise it waits briefly, then confirms that the prompt stayed open and nothing was sent.
    QTest::qWait(100);
    QVERIFY(prompt->isVisible());
    QCOMPARE(c.answers(), QList<QByteArray>());
}

void TestTunnelOtp::fillsOnlyTheOperatorsOwnAccount_data() {
    QTest::addColumn<QString>("file");    // what is not the operator's own
    QTest::addColumn<QString>("change");  // how
    QTest::addColumn<QByteArray>("ask");
    QTest::addColumn<bool>("filled");
    QTest::addColumn<bool>("noted");
    const QByteArray pin = ">PASSWORD:Need 'Auth' username/password SC:1,PIN\r\n";
    const QString config = QStringLiteral("config.ovpn");
    const QString account = QStringLiteral("pwd.txt");
    const QString owner = QStringLiteral("owner");
    // Only this row fills the account. noted shows the note in each withheld case except a missing
    // account file, where nothing saved exists to withhold.
    QTest::newRow("own profile and account") << QString() << QString() << pin << true << false;
    // The changes: owner reports another uid, writable adds the group-write bit, names reports two
    // names for the file, and gone removes it.
    QTest::newRow("profile of another operator") << config << owner << pin << false << true;
    QTest::newRow("profile of another, one-time password")
        << config << owner << kAsk << false << true;
    QTest::newRow("account file of another operator") << account << owner << pin << false << true;
    QTest::newRow("profile others may write")
        << config << QStringLiteral("writable") << pin << false << true;
    QTest::newRow("profile with a second name")
        << config << QStringLiteral("names") << pin << false << true;
    QTest::newRow("no profile") << config << QStringLiteral("gone") << pin << false << true;
    QTest::newRow("no account file") << account << QStringLiteral("gone") << pin << false << false;
}

// A profile another operator saved could send the login to a server of
// theirs: the saved account goes in only where profile and account file
// are both the operator's own.
void TestTunnelOtp::fillsOnlyTheOperatorsOwnAccount() {
    QFETCH(QString, file);
    QFETCH(QString, change);
    QFETCH(QByteArray, ask);
    QFETCH(bool, filled);
    QFETCH(bool, noted);
    Console c;
    // Rewritten with the password s3cret, so a wrongly filled account would show in what is sent.
    testing::writeBytes(
        c.rig.path(QStringLiteral("/pwd.txt")),
        testing::crlf({QStringLiteral("alice"), QStringLiteral("s3cret"), QStringLiteral("0"),
                       QStringLiteral("1"), QStringLiteral("第一行：帐号；第二行：密码")}));
    // owner, writable and names change only what Owners reports for that file; only gone touches
    // the disk.
    if (change == u"gone")
        QVERIFY(QFile::remove(c.rig.path(u'/' + file)));
    else if (change == u"owner")
        c.owners.changes[file] = [](platform::FileStatus& s) { s.owner = ::getuid() + 1; };
    else if (change == u"writable")
        c.owners.changes[file] = [](platform::FileStatus& s) { s.mode |= S_IWGRP; };
    else if (change == u"names")
        c.owners.changes[file] = [](platform::FileStatus& s) { s.names = 2; };
    // The changes are in place before startUp, so the console reads the altered status.
    QDialog* prompt = c.startAndSend(ask);
    QVERIFY(prompt);
    auto* user = child<QLineEdit>(prompt, "txt_user");
    auto* password = child<QLineEdit>(prompt, "txt_password");
    auto* note = child<QLabel>(prompt, "lbl_saved_account");
    QCOMPARE(user->text(), filled ? QStringLiteral("alice") : QString());
    // The password is expected only where its box is visible; with kAsk there is no such box.
    QCOMPARE(password->text(),
             filled && password->isVisible() ? QStringLiteral("s3cret") : QString());
    QCOMPARE(note->isVisible(), noted);
    // The note's text is the same even while it is hidden.
    QCOMPARE(note->text(), kForeignProfile);
    if (!filled) {
        // The operator types their own account.
        QCOMPARE(user->hasFocus() || !prompt->isActiveWindow(), true);
        type(user, QStringLiteral("bob"));
        if (password->isVisible()) type(password, QStringLiteral("mine"));
    }
    QTest::keyClicks(child<QLineEdit>(prompt, "txt_otp"), QStringLiteral("42"));
    QTest::mouseClick(child<QPushButton>(prompt, "cmd_ok"), Qt::LeftButton);
    QTRY_COMPARE(c.answers().size(), 2);
    const QByteArray sent = c.answers().join('\n');
    // The saved password, plain or in its SCRV1 form as in the static-challenge rows, appears only
    // when the account was filled.
    QCOMPARE(sent.contains("s3cret") || sent.contains("czNjcmV0"), filled);
    QCOMPARE(sent.contains("\"alice\""), filled);
}

// Something else listening on the engine's socket (here: as openvpn's own
// user) is told nothing, and the operator learns what to do.
void TestTunnelOtp::tellsNothingToAnotherProgram() {
    Console c;
    // The system now reports a user by that name with the test's own uid.
    c.owners.users[QStringLiteral("halvex-tunnel")] = ::getuid();
    QDialog* prompt = c.startAndSend(">PASSWORD:Need 'Auth' username/password SC:1,PIN\r\n");
    QVERIFY(prompt);
    QTest::keyClicks(child<QLineEdit>(prompt, "txt_password"), QStringLiteral("s3cret"));
    QTest::keyClicks(child<QLineEdit>(prompt, "txt_otp"), QStringLiteral("42"));
    QTest::mouseClick(child<QPushButton>(prompt, "cmd_ok"), Qt::LeftButton);
    // OK shows kNotTheService, which tells the operator to restart the VPN service.
    QCOMPARE(c.rig.messages.texts(), engine::kNotTheService.toString());
    QVERIFY(c.rig.messages.texts().contains(QStringLiteral("请重新启动VPN服务")));
    QTRY_VERIFY(!c.prompt());
    // A fixed wait, so that a late send would still be caught.
    QTest::qWait(100);
    QCOMPARE(c.answers(), QList<QByteArray>());
    QVERIFY(c.rig.processes.started.empty());
}

// Same as the other suite: QTEST_MAIN gives main(), and the .moc include builds the Q_OBJECT class
// declared in this .cpp.
QTEST_MAIN(TestTunnelOtp)
#include "tst_tunnel_otp.moc"
