#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <csignal>

#include "connection/config_file.h"
#include "connection/credentials.h"
#include "engine/engine.h"
#include "platform/process.h"
#include "platform/textfile.h"
#include "shell/date_text.h"
#include "shell/log_model.h"
#include "shell/main_window.h"
#include "support/recorders.h"
#include "support/widgets.h"

using editions::EditionProfile;

namespace {

QMap<QString, QString> labEnv() {
    QMap<QString, QString> env;
    const auto lines =
        platform::readTextLines(qEnvironmentVariable("LAB_DIR") + QStringLiteral("/lab.env"));
    for (const QString& line : lines.value_or(QStringList{})) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0) env.insert(line.left(eq), line.mid(eq + 1));
    }
    return env;
}

// An install directory as the console lays it out, its files written by the
// console's own writers.
QString installFor(const EditionProfile& profile, const QString& proto, const QString& password) {
    const auto env = labEnv();
    const QString dir =
        qEnvironmentVariable("E2E_WORK") + QStringLiteral("/install-%1-%2-%3")
                                               .arg(QChar::fromLatin1(profile.edition))
                                               .arg(proto, password);
    QDir().mkpath(dir + QStringLiteral("/bin"));
    QFile::remove(dir + QStringLiteral("/bin/openvpnserv"));
    QFile::copy(qEnvironmentVariable("E2E_WRAPPER"), dir + QStringLiteral("/bin/openvpnserv"));
    QFile::remove(dir + QStringLiteral("/ca.crt"));
    QFile::copy(env.value(QStringLiteral("VLAB_CA")), dir + QStringLiteral("/ca.crt"));
    const auto config = connection::configLines(
        profile, {env.value(QStringLiteral("VLAB_PORT")), proto,
                  env.value(QStringLiteral("VLAB_SERVER_ADDR")), QStringLiteral("AES"), false});
    if (!platform::writeTextLines(dir + QStringLiteral("/config.ovpn"), *config) ||
        !platform::writeTextLines(
            dir + QStringLiteral("/pwd.txt"),
            connection::credentialLines(
                profile, {env.value(QStringLiteral("VLAB_USER")), password, {}, 0, 0}),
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

// The console, with the real process control and recorders for the rest.
struct Console {
    Console(const EditionProfile& profile, const QString& dir)
        : services{processes, messages, desktop, hardware,
                   [] { return std::make_unique<testing::RecordingTray>(); }},
          context{profile, dir, dir + QStringLiteral("/kongzitai.txt"), services},
          window(context) {
        window.startUp();
    }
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
    void secondStartAndStrayPidFiles();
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

    // What a timer tick shows: the line with today's Chinese date.
    console.window.refreshLog();
    const shell::LogModel* model = console.window.logModel();
    bool shown = false;
    for (int row = 1; row <= shell::LogModel::kRows && !model->cell(row, 0).isEmpty(); ++row)
        if (model->cell(row, 3) == QStringLiteral(" Initialization Sequence Completed")) {
            QCOMPARE(model->cell(row, 0), QStringLiteral("提示"));
            QCOMPARE(model->cell(row, 1), shell::dateText());
            shown = true;
        }
    QVERIFY(shown);

    const qint64 service = pidIn(dir + QStringLiteral("/run/openvpnserv.pid"));
    const qint64 openvpn = pidIn(dir + QStringLiteral("/run/openvpn.pid"));
    QVERIFY(service > 0 && openvpn > 0);
    console.window.findChild<QAction*>(QStringLiteral("tingzi"))->trigger();
    QCOMPARE(console.messages.shown.back().text, QStringLiteral("VPN服务停止成功！！！"));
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
    QCOMPARE(processes.countByName(QStringLiteral("openvpnserv")), std::optional<int>(1));
    // The console's own start says so.
    console.window.findChild<QAction*>(QStringLiteral("start"))->trigger();
    QCOMPARE(console.messages.shown.back().text,
             QStringLiteral("VPN服务已经在运行，不需要重复启动！"));
    console.window.findChild<QAction*>(QStringLiteral("停止"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!engine::engineRunning(console.processes).value_or(true), 15000);
}

QTEST_MAIN(TestEngineE2E)
#include "tst_engine_e2e.moc"
