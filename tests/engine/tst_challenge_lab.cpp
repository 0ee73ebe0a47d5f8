#include <QAction>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/console.h"
#include "connection/config_file.h"
#include "connection/credentials.h"
#include "engine/engine.h"
#include "platform/process.h"
#include "platform/textfile.h"
#include "shell/main_window.h"
#include "shell/tunnel_status.h"
#include "support/lab.h"
#include "support/recorders.h"

// Challenges against the real server: the console, the service and the real
// openvpn; the lab's server asks this test's responder about every login
// (management-client-auth) after its users file has passed it.
namespace {

using testing::labEnv;

// The server's side: a management client of the lab's server that decides
// each login by the password it carries, as a RADIUS or MFA back end would.
class Responder final : public QObject {
public:
    bool connectTo(const QString& path) {
        socket_.connectToServer(path);
        if (!socket_.waitForConnected(5000)) return false;
        QObject::connect(&socket_, &QLocalSocket::readyRead, this, [this] { read(); });
        return true;
    }
    QStringList heard;  // the decisions, for a failure's message

private:
    void read() {
        buffer_ += socket_.readAll();
        for (qsizetype end; (end = buffer_.indexOf('\n')) >= 0;) {
            const QByteArray line = buffer_.left(end).trimmed();
            buffer_.remove(0, end + 1);
            onLine(line);
        }
    }
    void onLine(const QByteArray& line) {
        if (line.startsWith(">CLIENT:CONNECT,") || line.startsWith(">CLIENT:REAUTH,")) {
            const QList<QByteArray> f = line.split(',');
            client_ = f.value(1) + ' ' + f.value(2);
            password_.clear();
        } else if (line.startsWith(">CLIENT:ENV,password=")) {
            password_ = line.mid(21);
        } else if (line == ">CLIENT:ENV,END" && !client_.isEmpty()) {
            answer(decide(password_));
            client_.clear();
        } else if (line.startsWith(">CLIENT:CR_RESPONSE,")) {
            const QList<QByteArray> f = line.split(',');
            client_ = f.value(1) + ' ' + f.value(2);
            // "654321" in base64.
            answer(f.value(3) == "NjU0MzIx" ? "client-auth-nt" : "client-deny %1 \"refused\"");
            client_.clear();
        }
    }
    static QByteArray decide(const QByteArray& password) {
        if (password == "s3cret")
            return "client-deny %1 \"challenge\" \"CRV1:R,E:st1:YWxpY2U=:" +
                   QStringLiteral("请输入短信验证码").toUtf8() + "\"";
        if (password == "CRV1::st1::111")
            return "client-deny %1 \"wrong\" \"CRV1:R:st2:YWxpY2U=:" +
                   QStringLiteral("验证码错误，请重新输入").toUtf8() + "\"";
        if (password == "CRV1::st1::654321" || password == "CRV1::st2::654321" ||
            password.startsWith("SCRV1:"))
            return "client-auth-nt";
        if (password == "pend1")
            return "client-pending-auth %1 \"CR_TEXT:R,E:" +
                   QStringLiteral("请输入验证码").toUtf8() + "\" 60";
        return "client-deny %1 \"refused\"";
    }
    void answer(QByteArray command) {
        if (command == "client-auth-nt") command += " %1";
        command.replace("%1", client_);
        heard << QString::fromUtf8(command);
        socket_.write(command + '\n');
        if (command.startsWith("client-auth")) socket_.write("END\n");
        socket_.flush();
    }
    QLocalSocket socket_;
    QByteArray buffer_;
    QByteArray client_;
    QByteArray password_;
};

constexpr QStringView kStaticText = u"请输入动态验证码";

// Edition A's install directory: the console's own files, with `extra`
// lines after them; pwd.txt holds the account (no password when empty).
QString installFor(const QString& name, bool otp, const QString& password,
                   const QStringList& extra) {
    const auto env = labEnv();
    const QString dir = qEnvironmentVariable("E2E_WORK") + QStringLiteral("/install-") + name;
    QDir().mkpath(dir + QStringLiteral("/bin"));
    QFile::copy(qEnvironmentVariable("E2E_WRAPPER"), dir + QStringLiteral("/bin/openvpnserv"));
    QFile::copy(env.value(QStringLiteral("VLAB_CA")), dir + QStringLiteral("/ca.crt"));
    auto config = connection::configLines(
        editions::kEditionA,
        {env.value(QStringLiteral("VLAB_PORT")), QStringLiteral("TCP"),
         env.value(QStringLiteral("VLAB_SERVER_ADDR")), QStringLiteral("AES"), otp});
    if (!config ||
        !platform::writeTextLines(dir + QStringLiteral("/config.ovpn"), *config + extra) ||
        !platform::writeTextLines(
            dir + QStringLiteral("/pwd.txt"),
            connection::credentialLines(editions::kEditionA,
                                        {QStringLiteral("alice"), password, {}, 0, otp ? 1 : 0}),
            platform::NewFileMode::OwnerOnly))
        qFatal("cannot write the engine's files in %s", qPrintable(dir));
    return dir;
}

QString logText(const QString& dir) {
    return platform::decodeAnsi(testing::fileBytes(dir + QStringLiteral("/log/config.log")));
}

// The console, with the real process control and recorders for the rest.
struct Console {
    Console(const QString& dir)
        : services{processes, messages, desktop, hardware,
                   [] { return std::make_unique<testing::RecordingTray>(); }},
          context{editions::kEditionA, dir, dir + QStringLiteral("/kongzitai.txt"), services},
          window(context) {
        app::registerDialogs(window, context);
        window.startUp();
    }
    QWidget* prompt() { return window.openedDialog(QStringLiteral("form_otp")); }
    QString state() { return shell::stateText(window.tunnel().client().details()); }
    platform::LinuxProcessControl processes;
    testing::RecordingMessages messages;
    testing::RecordingDesktop desktop;
    testing::RecordingHardware hardware;
    platform::Services services;
    editions::ConsoleContext context;
    shell::MainWindow window;
};

}  // namespace

class TestChallengeLab final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void answersTheServer_data();
    void answersTheServer();

private:
    Responder responder_;
};

void TestChallengeLab::initTestCase() {
    QVERIFY(responder_.connectTo(qEnvironmentVariable("SERVER_MANAGEMENT")));
    // The lab's users file passes these; the responder decides.
    QFile users(labEnv().value(QStringLiteral("VLAB_USERS_FILE")));
    QVERIFY(users.open(QIODevice::WriteOnly | QIODevice::Append));
    users.write(
        "alice:SCRV1:czNjcmV0:NjU0MzIx\n"  // s3cret, 654321
        "alice:CRV1::st1::111\nalice:CRV1::st1::654321\nalice:CRV1::st2::654321\n"
        "alice:pend1\n");
}

void TestChallengeLab::answersTheServer_data() {
    QTest::addColumn<bool>("otp");          // the console's "动态口令" profile
    QTest::addColumn<QString>("password");  // in pwd.txt
    QTest::addColumn<bool>("staticChallenge");
    // One prompt after the other: the question shown (empty: the plain
    // account prompt), a tab, what the operator types.
    QTest::addColumn<QStringList>("prompts");
    QTest::addColumn<QString>("logged");  // what the service's log says on the way
    // The account is asked over the socket (openvpn takes the response
    // nowhere else) and comes from pwd.txt; a wrong response is asked again.
    QTest::newRow("static challenge")
        << false << QStringLiteral("s3cret") << true
        << QStringList{kStaticText.toString() + QStringLiteral("\t111"),
                       kStaticText.toString() + QStringLiteral("\t654321")}
        << QString();
    // openvpn read the account from the profile: the service starts it again
    // to take the response; the server asks again after a wrong one.
    QTest::newRow("server's question, openvpn started again")
        << false << QStringLiteral("s3cret") << false
        << QStringList{QStringLiteral("请输入短信验证码\t111"),
                       QStringLiteral("验证码错误，请重新输入\t654321")}
        << QStringLiteral("正在重新连接，等待控制台输入验证问题的应答...");
    QTest::newRow("server's question, account from the prompt")
        << true << QString() << false
        << QStringList{QStringLiteral("\ts3cret"), QStringLiteral("请输入短信验证码\t654321")}
        << QString();
    QTest::newRow("pending login")
        << false << QStringLiteral("pend1") << false
        << QStringList{QStringLiteral("请输入验证码\t654321")} << QString();
}

void TestChallengeLab::answersTheServer() {
    QFETCH(bool, otp);
    QFETCH(QString, password);
    QFETCH(bool, staticChallenge);
    QFETCH(QStringList, prompts);
    QFETCH(QString, logged);
    const QString dir = installFor(
        QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u','), otp,
        password,
        staticChallenge ? QStringList{QStringLiteral("static-challenge \"%1\" 1").arg(kStaticText)}
                        : QStringList{});
    Console console(dir);
    // The console counts every service on the machine: another test's ends
    // first.
    QTRY_VERIFY_WITH_TIMEOUT(!engine::engineRunning(console.processes).value_or(true), 120000);
    console.window.findChild<QAction*>(QStringLiteral("start"))->trigger();
    QCOMPARE(console.messages.shown.back().text, QStringLiteral("VPN服务启动成功！"));
    for (const QString& step : prompts) {
        const QString question = step.section(u'\t', 0, 0);
        const QString typed = step.section(u'\t', 1);
        QTRY_VERIFY2_WITH_TIMEOUT(console.prompt() && console.prompt()->isVisible(),
                                  qPrintable(logText(dir) + responder_.heard.join(u'\n')), 30000);
        QWidget* prompt = console.prompt();
        const QPointer<QWidget> answered = prompt;
        auto* shown = prompt->findChild<QLabel*>(QStringLiteral("lbl_challenge"));
        QCOMPARE(shown->isVisible() ? shown->text() : QString(), question);
        QTest::keyClicks(prompt->findChild<QLineEdit*>(QStringLiteral("txt_otp")), typed);
        QTest::mouseClick(prompt->findChild<QPushButton*>(QStringLiteral("cmd_ok")),
                          Qt::LeftButton);
        QCOMPARE(console.messages.shown.back().text, QStringLiteral("VPN服务启动成功！"));
        // openvpn may ask again at once: this prompt goes, another may come.
        QTRY_VERIFY_WITH_TIMEOUT(!answered || !answered->isVisible(), 5000);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(console.state().startsWith(QStringLiteral("已连接：10.214.")),
                              qPrintable(logText(dir) + responder_.heard.join(u'\n')), 30000);
    QVERIFY(!console.prompt());
    if (!logged.isEmpty()) QVERIFY2(logText(dir).contains(logged), qPrintable(logText(dir)));
    console.window.findChild<QAction*>(QStringLiteral("tingzi"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!engine::engineRunning(console.processes).value_or(true), 15000);
    // The response went to openvpn only; the question kept for it is gone.
    for (const QString& name : QDir(dir).entryList(QDir::Files))
        QVERIFY2(!testing::fileBytes(dir + u'/' + name).contains("654321"), qPrintable(name));
    QVERIFY(!testing::fileBytes(dir + QStringLiteral("/log/config.log")).contains("654321"));
    QVERIFY(!QFile::exists(dir + QStringLiteral("/run/challenge.txt")));
}

QTEST_MAIN(TestChallengeLab)
#include "tst_challenge_lab.moc"
