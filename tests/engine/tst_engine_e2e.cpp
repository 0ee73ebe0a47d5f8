#include <QAction>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

#include "app/console.h"
#include "connection/config_file.h"
#include "connection/credentials.h"
#include "engine/engine.h"
#include "platform/process.h"
#include "platform/textfile.h"
#include "shell/date_text.h"
#include "shell/log_model.h"
#include "shell/main_window.h"
#include "shell/tunnel_status.h"
#include "support/lab.h"
#include "support/recorders.h"
#include "support/widgets.h"

using editions::EditionProfile;

namespace {

using testing::labEnv;

// An install directory as the console lays it out, its files written by the
// console's own writers.
// With `otp` the configuration ends in the bare "auth-user-pass" and pwd.txt
// holds the user name only: the engine asks the console for the account.
QString installFor(const EditionProfile& profile, const QString& proto, const QString& password,
                   bool otp = false) {
    const auto env = labEnv();
    // The folder's name never holds a one-time password: tests look for it.
    const QString dir =
        qEnvironmentVariable("E2E_WORK") + QStringLiteral("/install-%1-%2-%3")
                                               .arg(QChar::fromLatin1(profile.edition))
                                               .arg(proto, otp ? QStringLiteral("otp") : password);
    QDir().mkpath(dir + QStringLiteral("/bin"));
    QFile::remove(dir + QStringLiteral("/bin/openvpnserv"));
    QFile::copy(qEnvironmentVariable("E2E_WRAPPER"), dir + QStringLiteral("/bin/openvpnserv"));
    QFile::remove(dir + QStringLiteral("/ca.crt"));
    QFile::copy(env.value(QStringLiteral("VLAB_CA")), dir + QStringLiteral("/ca.crt"));
    const auto config = connection::configLines(
        profile, {env.value(QStringLiteral("VLAB_PORT")), proto,
                  env.value(QStringLiteral("VLAB_SERVER_ADDR")), QStringLiteral("AES"), otp});
    if (!platform::writeTextLines(dir + QStringLiteral("/config.ovpn"), *config) ||
        !platform::writeTextLines(
            dir + QStringLiteral("/pwd.txt"),
            connection::credentialLines(profile, {env.value(QStringLiteral("VLAB_USER")),
                                                  otp ? QString() : password,
                                                  {},
                                                  0,
                                                  otp ? 1 : 0}),
            platform::NewFileMode::OwnerOnly))
        qFatal("cannot write the engine's files in %s", qPrintable(dir));
    return dir;
}

bool waitForLog(const QString& dir, const QByteArray& text, int boundMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < boundMs) {
        QFile log(dir + QStringLiteral("/log/config.log"));
        if (log.open(QIODevice::ReadOnly) && log.readAll().contains(text)) return true;
        QTest::qWait(50);
    }
    return false;
}

qint64 pidIn(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

bool processGone(qint64 pid) {
    return pid <= 0 || !QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// When a text first appears in the engine's log, watched from a thread of its
// own every 2 ms, so that the console's event loop plays no part in it.
class LogWatch {
public:
    LogWatch(QString path, QList<QByteArray> needles)
        : path_(std::move(path)), needles_(std::move(needles)), seen_(size_t(needles_.size())) {
        thread_ = std::thread([this] {
            while (!done_) {
                QFile log(path_);
                if (log.open(QIODevice::ReadOnly)) {
                    const QByteArray text = log.readAll();
                    const auto now = Clock::now();
                    std::lock_guard lock(mutex_);
                    for (qsizetype i = 0; i < needles_.size(); ++i)
                        if (!seen_[size_t(i)] && text.contains(needles_[i])) seen_[size_t(i)] = now;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~LogWatch() {
        done_ = true;
        thread_.join();
    }
    std::optional<Clock::time_point> seen(qsizetype needle) {
        std::lock_guard lock(mutex_);
        return seen_[size_t(needle)];
    }

private:
    QString path_;
    QList<QByteArray> needles_;
    std::mutex mutex_;
    std::vector<std::optional<Clock::time_point>> seen_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

// The IPv4 address of the tap device in this (the lab client's) namespace.
QString tapAddress() {
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("-4"), QStringLiteral("addr"),
                                    QStringLiteral("show"), QStringLiteral("tap0")});
    ip.waitForFinished(5000);
    const auto match = QRegularExpression(QStringLiteral("inet (\\d+\\.\\d+\\.\\d+\\.\\d+)/"))
                           .match(QString::fromLatin1(ip.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1) : QString();
}

// The console, with the real process control and recorders for the rest.
struct Console {
    Console(const EditionProfile& profile, const QString& dir)
        : services{processes, messages, desktop, hardware,
                   [] { return std::make_unique<testing::RecordingTray>(); }},
          context{profile, dir, dir + QStringLiteral("/kongzitai.txt"), services},
          window(context) {
        app::registerDialogs(window, context);
        QObject::connect(
            &window.tunnel().client(), &engine::ManagementClient::stateChanged, &window, [this] {
                std::lock_guard lock(statesMutex);
                states.push_back(
                    {Clock::now(), shell::stateText(window.tunnel().client().details())});
            });
        window.startUp();
    }
    struct Seen {
        Clock::time_point at;
        QString text;
    };
    // The first state shown that starts with `prefix`, from `from` on.
    std::optional<Seen> firstState(const QString& prefix, size_t from = 0) {
        for (size_t i = from; i < states.size(); ++i)
            if (states[i].text.startsWith(prefix)) return states[i];
        return std::nullopt;
    }
    QStringList stateTexts() const {
        QStringList out;
        for (const Seen& seen : states) out << seen.text;
        return out;
    }
    std::mutex statesMutex;
    std::vector<Seen> states;
    platform::LinuxProcessControl processes;
    testing::RecordingMessages messages;
    testing::RecordingDesktop desktop;
    testing::RecordingHardware hardware;
    platform::Services services;
    editions::ConsoleContext context;
    shell::MainWindow window;
};

}  // namespace

class TestEngineE2E final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void connectsAndStops_data();
    void connectsAndStops();
    void wrongPasswordEndsInAuthFailed();
    void oneTimePasswordFromThePrompt_data();
    void oneTimePasswordFromThePrompt();
    void secondStartAndStrayPidFiles();
    void aDeadTunnelIsShownAndHeals();
    void theGridFollowsALogCutMovedOrLong();
};

void TestEngineE2E::connectsAndStops_data() {
    QTest::addColumn<const EditionProfile*>("profile");
    QTest::addColumn<QString>("proto");
    QTest::newRow("A udp") << &editions::kEditionA << QStringLiteral("UDP");
    QTest::newRow("C tcp") << &editions::kEditionC << QStringLiteral("TCP");
    QTest::newRow("D udp") << &editions::kEditionD << QStringLiteral("UDP");
}

void TestEngineE2E::connectsAndStops() {
    QFETCH(const EditionProfile*, profile);
    QFETCH(QString, proto);
    const QString dir =
        installFor(*profile, proto, labEnv().value(QStringLiteral("VLAB_PASSWORD")));
    Console console(*profile, dir);
    QVERIFY(!engine::engineRunning(console.processes).value_or(true));
    QCOMPARE(shell::stateText(console.window.tunnel().client().details()),
             QStringLiteral("未连接"));
    LogWatch log(dir + QStringLiteral("/log/config.log"), {"Initialization Sequence Completed"});

    QElapsedTimer clock;
    clock.start();
    console.window.findChild<QAction*>(QStringLiteral("start"))->trigger();
    const qint64 startReturned = clock.elapsed();
    QCOMPARE(console.messages.shown.back().text, QStringLiteral("VPN服务启动成功！"));
    QVERIFY2(waitForLog(dir, "Initialization Sequence Completed", 20000),
             platform::readTextLines(dir + QStringLiteral("/log/config.log"))
                 .value_or(QStringList{})
                 .join(u'\n')
                 .toUtf8());
    qInfo(
        "edition %c %s: start operation returned after %lld ms; connected %lld ms after the click",
        profile->edition, qPrintable(proto), startReturned, clock.elapsed());
    QVERIFY(engine::engineRunning(console.processes).value_or(false));

    // The tunnel's state: connecting, then connected with the tap's address,
    // shortly after openvpn says so.
    QTRY_VERIFY_WITH_TIMEOUT(console.firstState(QStringLiteral("已连接：10.214.")), 5000);
    const auto connecting = console.firstState(QStringLiteral("正在连接..."));
    const auto connected = console.firstState(QStringLiteral("已连接：10.214."));
    QVERIFY2(connecting && connecting->at <= connected->at,
             qPrintable(console.stateTexts().join(u'|')));
    QCOMPARE(connected->text, QStringLiteral("已连接：") + tapAddress());
    QTRY_VERIFY_WITH_TIMEOUT(log.seen(0), 5000);
    const double lag = msBetween(*log.seen(0), connected->at);
    qInfo("edition %c %s: state shown %.1f ms after openvpn logged the connection",
          profile->edition, qPrintable(proto), lag);
    QVERIFY2(lag < 2000, qPrintable(QString::number(lag)));

    // What a timer tick shows: the line with today's Chinese date.
    console.window.refreshLog();
    const shell::LogModel* model = console.window.logModel();
    bool shown = false;
    for (int row = 1; row <= shell::LogModel::kRows && !model->cell(row, 0).isEmpty(); ++row)
        if (model->cell(row, 3) == QStringLiteral(" Initialization Sequence Completed")) {
            QCOMPARE(model->cell(row, 0), QStringLiteral("提示"));
            // Logged a moment ago, perhaps just before midnight.
            QVERIFY2(model->cell(row, 1) == shell::dateText() ||
                         model->cell(row, 1) == shell::dateText(QDate::currentDate().addDays(-1)),
                     qPrintable(model->cell(row, 1)));
            shown = true;
        }
    QVERIFY(shown);

    const qint64 service = pidIn(dir + QStringLiteral("/run/openvpnserv.pid"));
    const qint64 openvpn = pidIn(dir + QStringLiteral("/run/openvpn.pid"));
    QVERIFY(service > 0 && openvpn > 0);
    console.window.findChild<QAction*>(QStringLiteral("tingzi"))->trigger();
    QCOMPARE(console.messages.shown.back().text, QStringLiteral("VPN服务停止成功！！！"));
    QCOMPARE(shell::stateText(console.window.tunnel().client().details()),
             QStringLiteral("未连接"));
    QCOMPARE(console.stateTexts().last(), QStringLiteral("未连接"));
    QTRY_VERIFY_WITH_TIMEOUT(processGone(service) && processGone(openvpn), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!engine::engineRunning(console.processes).value_or(true), 5000);
    QVERIFY(waitForLog(dir, "VPN服务已停止", 1000) ||
            waitForLog(dir, platform::encodeAnsi(u"VPN服务已停止"), 1000));
}

void TestEngineE2E::wrongPasswordEndsInAuthFailed() {
    const QString dir =
        installFor(editions::kEditionA, QStringLiteral("TCP"), QStringLiteral("wrong"));
    Console console(editions::kEditionA, dir);
    console.window.findChild<QAction*>(QStringLiteral("启动"))->trigger();
    QVERIFY(waitForLog(dir, "AUTH_FAILED", 20000));
    QVERIFY(waitForLog(dir, platform::encodeAnsi(u"帐号或密码错误"), 2000));
    // openvpn ends after AUTH_FAILED and the service with it: nothing stays.
    QTRY_VERIFY_WITH_TIMEOUT(!engine::engineRunning(console.processes).value_or(true), 15000);
    console.window.refreshLog();
    bool shown = false;
    for (int row = 1; row <= 200; ++row)
        shown = shown ||
                console.window.logModel()->cell(row, 3).contains(QStringLiteral("AUTH_FAILED"));
    QVERIFY(shown);
}

void TestEngineE2E::oneTimePasswordFromThePrompt_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right") << labEnv().value(QStringLiteral("VLAB_PASSWORD")) << true;
    QTest::newRow("wrong") << QStringLiteral("nope") << false;
}

// Edition A with "动态口令": the engine asks the console, the operator
// answers in form_otp.
void TestEngineE2E::oneTimePasswordFromThePrompt() {
    QFETCH(QString, answer);
    QFETCH(bool, accepted);
    const QString dir = installFor(editions::kEditionA, QStringLiteral("UDP"), answer, true);
    Console console(editions::kEditionA, dir);
    LogWatch log(dir + QStringLiteral("/log/config.log"),
                 {"Initialization Sequence Completed", "AUTH_FAILED"});
    console.window.findChild<QAction*>(QStringLiteral("start"))->trigger();
    QCOMPARE(console.messages.shown.back().text, QStringLiteral("VPN服务启动成功！"));
    QTRY_VERIFY_WITH_TIMEOUT(console.window.openedDialog(QStringLiteral("form_otp")), 20000);
    QWidget* prompt = console.window.openedDialog(QStringLiteral("form_otp"));
    QCOMPARE(prompt->findChild<QLineEdit*>(QStringLiteral("txt_user"))->text(),
             labEnv().value(QStringLiteral("VLAB_USER")));
    QTest::keyClicks(prompt->findChild<QLineEdit*>(QStringLiteral("txt_otp")), answer);
    const size_t before = console.states.size();
    const auto okAt = Clock::now();
    QTest::mouseClick(prompt->findChild<QPushButton*>(QStringLiteral("cmd_ok")), Qt::LeftButton);

    if (accepted) {
        QTRY_VERIFY_WITH_TIMEOUT(console.firstState(QStringLiteral("已连接："), before), 20000);
        const auto connected = console.firstState(QStringLiteral("已连接："), before);
        QVERIFY(connected->text.startsWith(QStringLiteral("已连接：10.214.")));
        QCOMPARE(connected->text, QStringLiteral("已连接：") + tapAddress());
        // openvpn tells the socket a moment before the service has its log line.
        QTRY_VERIFY_WITH_TIMEOUT(log.seen(0), 5000);
        qInfo(
            "one-time password: connected %.0f ms after OK; state shown %.1f ms after openvpn "
            "logged the connection",
            msBetween(okAt, connected->at), msBetween(*log.seen(0), connected->at));
        QVERIFY(msBetween(*log.seen(0), connected->at) < 2000);
        console.window.findChild<QAction*>(QStringLiteral("停止"))->trigger();
        QCOMPARE(shell::stateText(console.window.tunnel().client().details()),
                 QStringLiteral("未连接"));
    } else {
        const QString failed = QStringLiteral("登录失败：帐号或密码错误");
        QTRY_VERIFY_WITH_TIMEOUT(console.firstState(failed, before), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(log.seen(1), 5000);
        qInfo(
            "wrong one-time password: failure shown %.0f ms after OK, %.1f ms after openvpn "
            "logged AUTH_FAILED",
            msBetween(okAt, console.firstState(failed, before)->at),
            msBetween(*log.seen(1), console.firstState(failed, before)->at));
        QVERIFY(!console.firstState(QStringLiteral("已连接"), before));
        // openvpn asks again: a fresh prompt; cancelling it stops the engine.
        QTRY_VERIFY_WITH_TIMEOUT(console.window.openedDialog(QStringLiteral("form_otp")), 20000);
        QWidget* again = console.window.openedDialog(QStringLiteral("form_otp"));
        QVERIFY(again->findChild<QLineEdit*>(QStringLiteral("txt_otp"))->text().isEmpty());
        QCOMPARE(shell::stateText(console.window.tunnel().client().details()), failed);
        QTest::mouseClick(again->findChild<QPushButton*>(QStringLiteral("cmd_quxiao")),
                          Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!engine::engineRunning(console.processes).value_or(true), 15000);
    QTRY_COMPARE(shell::stateText(console.window.tunnel().client().details()),
                 QStringLiteral("未连接"));
    // The answer was handed to openvpn only.
    const QByteArray secret = answer.toUtf8();
    for (const QString& name : QDir(dir).entryList(QDir::Files))
        QVERIFY2(!testing::fileBytes(dir + u'/' + name).contains(secret), qPrintable(name));
    QVERIFY(!testing::fileBytes(dir + QStringLiteral("/log/config.log")).contains(secret));
}

void TestEngineE2E::secondStartAndStrayPidFiles() {
    const QString dir = installFor(editions::kEditionA, QStringLiteral("UDP"),
                                   labEnv().value(QStringLiteral("VLAB_PASSWORD")));
    // A pid file left by a crashed service names a process that is not ours.
    QDir().mkpath(dir + QStringLiteral("/run"));
    testing::writeBytes(dir + QStringLiteral("/run/openvpnserv.pid"),
                        QByteArray::number(qint64(getppid())) + "\n");
    Console console(editions::kEditionA, dir);
    console.window.findChild<QAction*>(QStringLiteral("start"))->trigger();
    QVERIFY(waitForLog(dir, "Initialization Sequence Completed", 20000));
    const qint64 service = pidIn(dir + QStringLiteral("/run/openvpnserv.pid"));
    // The wrapper's -start while the service runs returns at once and starts nothing.
    platform::LinuxProcessControl processes;
    const auto pid = processes.start(engine::startCommand(dir));
    QVERIFY(pid);
    QVERIFY(processes.waitForExit(*pid, std::chrono::seconds(5)));
    QCOMPARE(pidIn(dir + QStringLiteral("/run/openvpnserv.pid")), service);
    QCOMPARE(processes.countByName(QStringLiteral("openvpnserv")).value_or(-1), 1);
    // The console's own start says so.
    console.window.findChild<QAction*>(QStringLiteral("start"))->trigger();
    QCOMPARE(console.messages.shown.back().text,
             QStringLiteral("VPN服务已经在运行，不需要重复启动！"));
    console.window.findChild<QAction*>(QStringLiteral("停止"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!engine::engineRunning(console.processes).value_or(true), 15000);
}

// What the operator reads while the tunnel fails and heals: an outage longer
// than the server's ping-restart shows the connection as not answering
// first and connected again after; a killed openvpn is reconnecting and
// comes back by itself; the operator's stop stays a stop.
void TestEngineE2E::aDeadTunnelIsShownAndHeals() {
    const auto env = labEnv();
    const QString dir = installFor(editions::kEditionA, QStringLiteral("UDP"),
                                   env.value(QStringLiteral("VLAB_PASSWORD")));
    Console console(editions::kEditionA, dir);
    auto* panel = console.window.findChild<QLabel*>(QStringLiteral("Panel2"));
    QStringList shown;  // what panel 2's light said, each change once
    auto watch = [&](int ms, const std::function<bool()>& done) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            const QString now = panel->accessibleDescription();
            if (shown.isEmpty() || shown.last() != now) shown << now;
            if (done && done()) return true;
            QTest::qWait(200);
        }
        return false;
    };
    auto says = [&](const QString& prefix) {
        return [&, prefix] { return panel->accessibleDescription().startsWith(prefix); };
    };
    console.window.findChild<QAction*>(QStringLiteral("start"))->trigger();
    QVERIFY2(watch(30000, says(QStringLiteral("已连接："))), qPrintable(shown.join(u'|')));

    // The server's side of the path goes for longer than the pushed
    // ping-restart (60 s). The client's own link and routes stay, so nothing
    // but the silence tells.
    const QString prefix = env.value(QStringLiteral("VLAB_PREFIX"));
    auto setLink = [&](const char* state) {
        return QProcess::execute(QStringLiteral("ip"),
                                 {QStringLiteral("-n"), prefix + QStringLiteral("-srv"),
                                  QStringLiteral("link"), QStringLiteral("set"),
                                  prefix + QStringLiteral("-s"), QString::fromLatin1(state)}) == 0;
    };
    QVERIFY(setLink("down"));
    auto up = qScopeGuard([&] { setLink("up"); });
    watch(70000, {});
    QVERIFY(setLink("up"));
    QVERIFY2(watch(60000, says(QStringLiteral("已连接："))), qPrintable(shown.join(u'|')));
    const auto silent = shown.indexOf(
        QRegularExpression(QStringLiteral("连接无响应：已有\\d+秒未收到服务器的数据")));
    QVERIFY2(
        silent > 0 && shown.lastIndexOf(QRegularExpression(QStringLiteral("已连接：.*"))) > silent,
        qPrintable(shown.join(u'|')));

    // openvpn killed: reconnecting, then back without the operator.
    shown.clear();
    const qint64 openvpn = pidIn(dir + QStringLiteral("/run/openvpn.pid"));
    QVERIFY(openvpn > 0);
    ::kill(pid_t(openvpn), SIGKILL);
    QVERIFY2(watch(10000, says(QStringLiteral("正在重新连接..."))), qPrintable(shown.join(u'|')));
    QVERIFY2(watch(60000, says(QStringLiteral("已连接："))), qPrintable(shown.join(u'|')));
    QCOMPARE(panel->text(), QStringLiteral("VPN服务：正在运行中..."));
    QVERIFY(pidIn(dir + QStringLiteral("/run/openvpn.pid")) != openvpn);

    // The operator's stop is never undone.
    console.window.findChild<QAction*>(QStringLiteral("tingzi"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!engine::engineRunning(console.processes).value_or(true), 15000);
    watch(5000, {});
    QCOMPARE(panel->accessibleDescription(), QStringLiteral("未连接"));
    QCOMPARE(panel->text(), QStringLiteral("VPN服务：处于停止状态..."));
    QVERIFY(!engine::engineRunning(console.processes).value_or(true));
}

// The log cut short, moved away as logrotate does, or grown past the grid:
// the service goes on writing where the console reads, and the grid's
// last row is the newest line.
void TestEngineE2E::theGridFollowsALogCutMovedOrLong() {
    const QString dir = installFor(editions::kEditionA, QStringLiteral("UDP"),
                                   labEnv().value(QStringLiteral("VLAB_PASSWORD")));
    Console console(editions::kEditionA, dir);
    console.window.findChild<QAction*>(QStringLiteral("start"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(console.firstState(QStringLiteral("已连接：10.214.")), 30000);
    const QString logPath = dir + QStringLiteral("/log/config.log");
    const shell::LogModel* model = console.window.logModel();
    // The row that shows the log's last line: the grid leaves out the
    // three header lines, and slides once the log is longer than it.
    // The message of the log's last line, after the service's stamp
    // ("Sun Dec 13 10:29:28 2026 "), which the grid shows in its own cells.
    auto lastLine = [&] {
        const auto lines = platform::readTextLines(logPath);
        return lines && !lines->isEmpty() ? lines->last().mid(25).trimmed() : QString();
    };
    auto lastRow = [&] {
        const auto lines = platform::readTextLines(logPath);
        const int count = lines ? int(lines->size()) : 0;
        const int row = std::min(count - 3, shell::LogModel::kRows);
        return row >= 1 ? model->rowText(row) : QString();
    };
    // openvpn asked to reconnect writes new lines, ending in the service's own.
    auto reconnect = [&] {
        const size_t before = console.states.size();
        ::kill(pid_t(pidIn(dir + QStringLiteral("/run/openvpn.pid"))), SIGUSR1);
        return QTest::qWaitFor(
            [&] {
                return console.firstState(QStringLiteral("已连接：10.214."), before).has_value();
            },
            60000);
    };
    auto gridEndsWithTheLog = [&] {
        return QTest::qWaitFor(
            [&] {
                console.window.refreshLog();
                const QString line = lastLine();
                return !line.isEmpty() && lastRow().endsWith(line) && !lastRow().contains(QChar(0));
            },
            10000);
    };

    QVERIFY(QFile::resize(logPath, 0));  // cut short in place
    QVERIFY(reconnect());
    QVERIFY2(gridEndsWithTheLog(), qPrintable(lastRow() + QStringLiteral(" / ") + lastLine()));
    QVERIFY(!testing::fileBytes(logPath).contains('\0'));

    QVERIFY(QFile::rename(logPath, logPath + QStringLiteral(".old")));  // moved away
    QVERIFY(reconnect());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(logPath), 10000);
    QVERIFY2(gridEndsWithTheLog(), qPrintable(lastRow() + QStringLiteral(" / ") + lastLine()));

    QFile log(logPath);  // grown past the grid, with lines stamped as the service stamps them
    QVERIFY(log.open(QIODevice::Append));
    for (int i = 0; i < 12000; ++i)
        log.write(QByteArray("Sun Dec 13 10:34:43 2026 filler line ") + QByteArray::number(i) +
                  "\r\n");
    log.close();
    QVERIFY(reconnect());
    QVERIFY2(gridEndsWithTheLog(), qPrintable(lastRow() + QStringLiteral(" / ") + lastLine()));
    console.window.findChild<QAction*>(QStringLiteral("tingzi"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!engine::engineRunning(console.processes).value_or(true), 15000);
}

QTEST_MAIN(TestEngineE2E)
#include "tst_engine_e2e.moc"
