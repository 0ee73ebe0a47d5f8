#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "platform/gbk.h"
#include "platform/pictures.h"
#include "shell/main_window.h"
#include "shell/tunnel_status.h"
#include "support/fake_engine.h"
#include "support/recorders.h"

using shell::StateColour;
using shell::TunnelStatus;

namespace {

const QString kRunning = QStringLiteral("VPN服务：正在运行中...");
const QString kStopped = QStringLiteral("VPN服务：处于停止状态...");
const QString kNotConnected = QStringLiteral("未连接");

// Panel 2 and the tray as the main window hands them over.
struct Fixture {
    Fixture()
        : engine(dir.filePath(QStringLiteral("run/management.sock"))),
          panel(kRunning),
          status(engine.path, panel, tray) {
        status.client().setRetryInterval(std::chrono::milliseconds(100));
    }
    bool connect() {
        if (!engine.listen()) return false;
        status.engineStarted();
        return engine.waitForConsole();
    }
    QLabel* light() const { return panel.findChild<QLabel*>(QStringLiteral("Panel2State")); }
    QImage lightImage() const { return light()->pixmap().toImage(); }

    QTemporaryDir dir;
    testing::FakeEngine engine;
    QLabel panel;
    testing::RecordingTray tray;
    TunnelStatus status;
};

// The main window started with no engine running, a configuration saved.
struct Console {
    explicit Console(const editions::EditionProfile& profile = editions::kEditionA) : rig(profile) {
        rig.processes.count = 0;
        testing::writeBytes(rig.path(QStringLiteral("/config.ovpn")), "client\r\n");
        window.tunnel().client().setRetryInterval(std::chrono::milliseconds(100));
        window.startUp();
        panel = window.findChild<QLabel*>(QStringLiteral("Panel2"));
    }
    testing::Rig rig;
    testing::FakeEngine engine{rig.path(QStringLiteral("/run/management.sock"))};
    shell::MainWindow window{rig.context};
    QLabel* panel = nullptr;
};

QImage expectedLight(StateColour colour) {
    return platform::stateLight(TunnelStatus::colourOf(colour), 12).toImage();
}

}  // namespace

class TestTunnelStatus final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsEachState_data();
    void showsEachState();
    void toolTipFollowsTheDetails();
    void aSilentConnectionIsNotShownAsConnected();
    void theServersPingIntervalCounts();
    void aLostWayIsShownAtOnce();
    void aLinkLostForLongIsNews();
    void newsTheOperatorDidNotAskForIsNotified();
    void neverClaimsAConnectionItDoesNotHave();
    void asksForTheAccountOnlyForAuth();
    void mainWindowRunsTheClientWithTheEngine();
    void panelFollowsAnEngineStartedOrEndedElsewhere();
    void aRefusedLoginIsSaidUntilTheNextStart_data();
    void aRefusedLoginIsSaidUntilTheNextStart();
    void everyStartAttemptClearsTheLastOne_data();
    void everyStartAttemptClearsTheLastOne();
    void aLeakGuardLeftBehindIsSaidAndStopLiftsIt();
    void theLeakGuardIsSaidWhileTheTunnelIsDown();
};

void TestTunnelStatus::showsEachState_data() {
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("state");
    QTest::addColumn<StateColour>("colour");
    QTest::newRow("socket only") << QByteArray() << kNotConnected << StateColour::Grey;
    QTest::newRow("connecting") << QByteArray(">STATE:1797120420,WAIT,,,,,,\r\n")
                                << QStringLiteral("正在连接...") << StateColour::Yellow;
    QTest::newRow("connected")
        << QByteArray(">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\r\n")
        << QStringLiteral("已连接：10.214.0.2") << StateColour::Green;
    QTest::newRow("reconnecting") << QByteArray(
                                         ">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,,,,\r\n"
                                         ">STATE:1797120424,RECONNECTING,ping-restart,,,,,\r\n")
                                  << QStringLiteral("正在重新连接...") << StateColour::Yellow;
    QTest::newRow("rejected account")
        << QByteArray(">PASSWORD:Verification Failed: 'Auth'\r\n")
        << QStringLiteral("登录失败：帐号或密码错误") << StateColour::Red;
    QTest::newRow("engine exiting") << QByteArray(
                                           ">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,,,,\r\n"
                                           ">STATE:1797120427,EXITING,SIGTERM,,,,,\r\n")
                                    << QStringLiteral("已断开") << StateColour::Grey;
}

void TestTunnelStatus::showsEachState() {
    QFETCH(QByteArray, lines);
    QFETCH(QString, state);
    QFETCH(StateColour, colour);
    Fixture f;
    QVERIFY(f.connect());
    if (!lines.isEmpty()) f.engine.send(lines);
    QTRY_COMPARE(f.tray.stateLine, state);
    // The fixed text stays; the state is beside it.
    QCOMPARE(f.panel.text(), kRunning);
    QCOMPARE(f.panel.accessibleDescription(), state);
    QCOMPARE(f.panel.toolTip().split(u'\n').first(), state);
    QCOMPARE(f.light()->toolTip(), f.panel.toolTip());
    QCOMPARE(f.lightImage(), expectedLight(colour));
    QCOMPARE(f.tray.stateColour, TunnelStatus::colourOf(colour));
}

void TestTunnelStatus::toolTipFollowsTheDetails() {
    Fixture f;
    QVERIFY(f.connect());
    f.engine.send(">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\r\n");
    QTRY_COMPARE(f.tray.stateLine, QStringLiteral("已连接：10.214.0.2"));
    const QString since =
        QDateTime::fromSecsSinceEpoch(1797120420).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QCOMPARE(f.panel.toolTip(), QStringLiteral("已连接：10.214.0.2\n服务器：10.213.0.1:1194\n"
                                               "连接时间：") +
                                    since);
    // Traffic changes the tooltip but not the state.
    const auto linesShown = f.tray.stateLines.size();
    f.engine.send(">BYTECOUNT:1536,3145728\r\n");
    QTRY_VERIFY(f.panel.toolTip().endsWith(QStringLiteral("接收：1.5 KB，发送：3.0 MB")));
    QCOMPARE(f.tray.stateLine, QStringLiteral("已连接：10.214.0.2"));
    QVERIFY(f.tray.stateLines.size() >= linesShown);
}

// Connected, but nothing comes from the server for more than twice the ping
// interval (20 s unless known): yellow, "连接无响应", until data flows again.
void TestTunnelStatus::aSilentConnectionIsNotShownAsConnected() {
    Fixture f;
    qint64 now = 1000000;
    f.status.setClock([&now] { return now; });
    QVERIFY(f.connect());
    f.engine.send(">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\r\n");
    f.engine.send(">BYTECOUNT:1000,1000\r\n");
    QTRY_VERIFY(f.panel.toolTip().contains(QStringLiteral("接收：")));
    QCOMPARE(f.tray.stateLine, QStringLiteral("已连接：10.214.0.2"));
    now += 35000;
    f.engine.send(">BYTECOUNT:1000,5000\r\n");  // only sent
    QTRY_VERIFY(f.panel.toolTip().contains(QStringLiteral("发送：4.9 KB")));
    QCOMPARE(f.tray.stateLine, QStringLiteral("已连接：10.214.0.2"));
    now += 6000;  // 41 s without data: the tick shows it
    QTRY_COMPARE_WITH_TIMEOUT(f.tray.stateLine,
                              QStringLiteral("连接无响应：已有41秒未收到服务器的数据"), 3000);
    QVERIFY(
        f.panel.toolTip().startsWith(QStringLiteral("连接无响应：已有41秒未收到服务器的数据\n")));
    QCOMPARE(f.panel.accessibleDescription(),
             QStringLiteral("连接无响应：已有41秒未收到服务器的数据"));
    QCOMPARE(f.lightImage(), expectedLight(StateColour::Yellow));
    f.engine.send(">BYTECOUNT:2000,6000\r\n");  // data again
    QTRY_COMPARE(f.tray.stateLine, QStringLiteral("已连接：10.214.0.2"));
    QCOMPARE(f.lightImage(), expectedLight(StateColour::Green));
}

// The interval the server pushed, as the engine's log shows it, over the
// configuration's own: twice 5 s of silence is already too long.
void TestTunnelStatus::theServersPingIntervalCounts() {
    Fixture f;
    const QString config = f.dir.filePath(QStringLiteral("config.ovpn"));
    const QString log = f.dir.filePath(QStringLiteral("config.log"));
    testing::writeBytes(config, "client\r\nkeepalive 15 120\r\n");
    testing::writeBytes(
        log,
        "PUSH: Received control message: 'PUSH_REPLY,route-gateway "
        "10.214.0.1,ping 5,ping-restart 30'\r\nInitialization Sequence Completed\r\n");
    f.status.setSessionFiles(config, log);
    qint64 now = 1000000;
    f.status.setClock([&now] { return now; });
    QVERIFY(f.connect());
    f.engine.send(">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\r\n");
    QTRY_COMPARE(f.tray.stateLine, QStringLiteral("已连接：10.214.0.2"));
    now += 11000;
    QTRY_COMPARE_WITH_TIMEOUT(f.tray.stateLine,
                              QStringLiteral("连接无响应：已有11秒未收到服务器的数据"), 3000);
}

// The service says on the socket that the way to the server went: the
// connection is shown as not answering at once, not after twice the ping
// interval, until the way is back and data flows.
void TestTunnelStatus::aLostWayIsShownAtOnce() {
    Fixture f;
    qint64 now = 1000000;
    f.status.setClock([&now] { return now; });
    QVERIFY(f.connect());
    f.engine.send(">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\r\n");
    f.engine.send(">BYTECOUNT:1000,1000\r\n");
    QTRY_COMPARE(f.tray.stateLine, QStringLiteral("已连接：10.214.0.2"));
    now += 2000;
    f.engine.send(">SERVICE:WAY,LOST\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.tray.stateLine,
                              QStringLiteral("连接无响应：已有2秒未收到服务器的数据"), 500);
    QCOMPARE(f.lightImage(), expectedLight(StateColour::Yellow));
    // Back: connected as before. Lost again: data that comes answers it.
    f.engine.send(">SERVICE:WAY,BACK\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.tray.stateLine, QStringLiteral("已连接：10.214.0.2"), 500);
    f.engine.send(">SERVICE:WAY,LOST\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(f.tray.stateLine,
                              QStringLiteral("连接无响应：已有2秒未收到服务器的数据"), 500);
    f.engine.send(">BYTECOUNT:2000,2000\r\n");
    QTRY_COMPARE(f.tray.stateLine, QStringLiteral("已连接：10.214.0.2"));
}

// The way to the server lost for more than 5 s is news, and so is its
// coming back; a shorter loss is not, and a restart meanwhile is told as a
// restart.
void TestTunnelStatus::aLinkLostForLongIsNews() {
    Fixture f;
    qint64 now = 1000000;
    f.status.setClock([&now] { return now; });
    QVERIFY(f.connect());
    f.engine.send(">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\r\n");
    f.engine.send(">BYTECOUNT:1000,1000\r\n");
    QTRY_COMPARE(f.tray.notifications.size(), size_t(1));
    const QString lost = QStringLiteral("VPN连接中断|到服务器的网络已断开，恢复后会自动重连");
    const QString back = QStringLiteral("VPN连接已恢复|到服务器的网络已恢复，连接继续。");

    f.engine.send(">SERVICE:WAY,LOST\r\n");
    QTRY_VERIFY(f.tray.stateLine.startsWith(QStringLiteral("连接无响应")));
    now += 2000;
    f.engine.send(">SERVICE:WAY,BACK\r\n");
    QTRY_COMPARE(f.tray.stateLine, QStringLiteral("已连接：10.214.0.2"));
    QTest::qWait(1200);
    QCOMPARE(f.tray.notifications.size(), size_t(1));

    f.engine.send(">SERVICE:WAY,LOST\r\n");
    QTRY_VERIFY(f.tray.stateLine.startsWith(QStringLiteral("连接无响应")));
    now += 5000;
    QTest::qWait(1200);  // a tick: 5 s is not yet news
    QCOMPARE(f.tray.notifications.size(), size_t(1));
    now += 1000;
    QTRY_COMPARE_WITH_TIMEOUT(f.tray.notifications.size(), size_t(2), 3000);
    QCOMPARE(f.tray.notifications.back(), lost);
    now += 10000;
    QTest::qWait(1200);  // told once
    QCOMPARE(f.tray.notifications.size(), size_t(2));
    f.engine.send(">SERVICE:WAY,BACK\r\n");
    QTRY_COMPARE(f.tray.notifications.size(), size_t(3));
    QCOMPARE(f.tray.notifications.back(), back);

    // Lost again; data that comes is the way back too.
    f.engine.send(">SERVICE:WAY,LOST\r\n");
    QTRY_VERIFY(f.tray.stateLine.startsWith(QStringLiteral("连接无响应")));
    now += 6000;
    QTRY_COMPARE_WITH_TIMEOUT(f.tray.notifications.size(), size_t(4), 3000);
    f.engine.send(">BYTECOUNT:2000,2000\r\n");
    QTRY_COMPARE(f.tray.notifications.size(), size_t(5));
    QCOMPARE(f.tray.notifications.back(), back);

    // Lost, and openvpn restarts before it is back.
    f.engine.send(">SERVICE:WAY,LOST\r\n");
    QTRY_VERIFY(f.tray.stateLine.startsWith(QStringLiteral("连接无响应")));
    now += 6000;
    QTRY_COMPARE_WITH_TIMEOUT(f.tray.notifications.size(), size_t(6), 3000);
    f.engine.send(">STATE:1797120430,RECONNECTING,ping-restart,,,,,\r\n");
    f.engine.send(">STATE:1797120433,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\r\n");
    QTRY_COMPARE(f.tray.notifications.size(), size_t(8));
    QVERIFY(f.tray.notifications[6].startsWith(QStringLiteral("VPN连接中断|与服务器的连接中断")));
    QCOMPARE(f.tray.notifications[7], QStringLiteral("VPN已连接|已连接：10.214.0.2"));
    QTest::qWait(300);
    QCOMPARE(f.tray.notifications.size(), size_t(8));
}

// The tunnel's news comes as a desktop notification: connected, dropped
// and reconnecting with openvpn's reason, openvpn gone and brought back by
// the service, the service gone; the operator's own stop is not news.
void TestTunnelStatus::newsTheOperatorDidNotAskForIsNotified() {
    Fixture f;
    QVERIFY(f.connect());
    f.engine.send(">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\r\n");
    QTRY_COMPARE(f.tray.notifications.size(), size_t(1));
    QCOMPARE(f.tray.notifications.back(), QStringLiteral("VPN已连接|已连接：10.214.0.2"));
    f.engine.send(">BYTECOUNT:10,10\r\n");  // no news
    f.engine.send(">STATE:1797120430,RECONNECTING,ping-restart,,,,,\r\n");
    QTRY_COMPARE(f.tray.notifications.size(), size_t(2));
    QCOMPARE(f.tray.notifications.back(),
             QStringLiteral(
                 "VPN连接中断|与服务器的连接中断（长时间未收到服务器的数据），正在重新连接..."));
    f.engine.send(">STATE:1797120433,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\r\n");
    QTRY_COMPARE(f.tray.notifications.size(), size_t(3));
    f.engine.stop();  // openvpn dies; the service brings it back
    QTRY_COMPARE(f.tray.notifications.size(), size_t(4));
    QCOMPARE(f.tray.notifications.back(),
             QStringLiteral("VPN连接中断|VPN引擎意外结束，VPN服务正在重新启动它..."));
    QVERIFY(f.engine.listen());
    QVERIFY(f.engine.waitForConsole());
    f.engine.send(">STATE:1797120440,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\r\n");
    QTRY_COMPARE(f.tray.notifications.size(), size_t(5));
    // openvpn dies and the service gives up.
    f.engine.stop();
    QTRY_COMPARE(f.tray.notifications.size(), size_t(6));
    f.status.engineEnded();
    QCOMPARE(f.tray.notifications.size(), size_t(7));
    QCOMPARE(f.tray.notifications.back(), QStringLiteral("VPN连接断开|VPN引擎意外结束。"));
    // Started again, then stopped by the operator: nothing to tell.
    f.status.engineStarted();
    QVERIFY(f.engine.listen());
    QVERIFY(f.engine.waitForConsole());
    f.engine.send(">STATE:1797120450,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,\r\n");
    QTRY_COMPARE(f.tray.notifications.size(), size_t(8));
    f.status.engineStopped();
    f.engine.stop();
    QTest::qWait(300);
    QCOMPARE(f.tray.notifications.size(), size_t(8));
}

void TestTunnelStatus::neverClaimsAConnectionItDoesNotHave() {
    Fixture f;
    // Before the engine is known to run, nothing connects, even to a socket
    // that is there.
    QCOMPARE(f.tray.stateLine, kNotConnected);
    QCOMPARE(f.lightImage(), expectedLight(StateColour::Grey));
    QVERIFY(f.engine.listen());
    QTest::qWait(300);
    QCOMPARE(f.engine.connections, 0);

    f.status.engineStarted();
    QVERIFY(f.engine.waitForConsole());
    f.engine.send(">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,,,,\r\n");
    QTRY_COMPARE(f.tray.stateLine, QStringLiteral("已连接：10.214.0.2"));
    // openvpn dies without a word: while the service brings it back, the
    // tunnel is reconnecting, not connected.
    f.engine.stop();
    QTRY_COMPARE(f.tray.stateLine, QStringLiteral("正在重新连接..."));
    QCOMPARE(f.panel.accessibleDescription(), QStringLiteral("正在重新连接..."));
    QCOMPARE(f.lightImage(), expectedLight(StateColour::Yellow));

    // It comes back and is found again; a stop ends the connection for good.
    QVERIFY(f.engine.listen());
    QVERIFY(f.engine.waitForConsole());
    f.engine.send(">STATE:1797120430,CONNECTED,SUCCESS,10.214.0.3,,,,\r\n");
    QTRY_COMPARE(f.tray.stateLine, QStringLiteral("已连接：10.214.0.3"));
    f.status.engineStopped();
    QCOMPARE(f.tray.stateLine, kNotConnected);
    QCOMPARE(f.tray.stateColour, TunnelStatus::colourOf(StateColour::Grey));
    QTRY_VERIFY(!f.engine.consoleConnected());
    QTest::qWait(300);
    QCOMPARE(f.engine.connections, 2);
}

void TestTunnelStatus::asksForTheAccountOnlyForAuth() {
    Fixture f;
    QSignalSpy wanted(&f.status, &TunnelStatus::accountWanted);
    QVERIFY(f.connect());
    f.engine.send(">PASSWORD:Need 'Private Key' password\r\n>STATE:1,WAIT,,,,,,\r\n");
    QTRY_COMPARE(f.tray.stateLine, QStringLiteral("正在连接..."));
    QCOMPARE(wanted.size(), 0);
    f.engine.send(">PASSWORD:Need 'Auth' username/password\r\n");
    QVERIFY(wanted.wait(2000));
}

// The main window starts the client when the engine runs (at start-up or
// after a start) and stops it after a stop; panel 2's texts stay as they are.
void TestTunnelStatus::mainWindowRunsTheClientWithTheEngine() {
    Console c;
    auto& [rig, engine, window, panel] = c;
    QVERIFY(engine.listen());
    QCOMPARE(panel->text(), kStopped);
    QCOMPARE(rig.tray->stateLine, kNotConnected);
    QTest::qWait(300);
    QCOMPARE(engine.connections, 0);

    window.findChild<QAction*>(QStringLiteral("启动"))->trigger();
    rig.processes.count = 1;  // the start has the service running
    QCOMPARE(panel->text(), kRunning);
    QVERIFY(engine.waitForConsole());
    engine.send(">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,,,,\r\n");
    QTRY_COMPARE(panel->accessibleDescription(), QStringLiteral("已连接：10.214.0.2"));
    QCOMPARE(rig.tray->stateLine, QStringLiteral("已连接：10.214.0.2"));
    QCOMPARE(panel->text(), kRunning);

    window.findChild<QAction*>(QStringLiteral("停止"))->trigger();
    rig.processes.count = 0;  // the stop has ended the service
    QCOMPARE(panel->text(), kStopped);
    QCOMPARE(panel->accessibleDescription(), kNotConnected);
    QTRY_VERIFY(!engine.consoleConnected());

    // A console started while the engine runs connects at once.
    testing::Rig running(editions::kEditionA);
    testing::FakeEngine runningEngine(running.path(QStringLiteral("/run/management.sock")));
    QVERIFY(runningEngine.listen());
    running.processes.count = 1;
    shell::MainWindow second(running.context);
    second.startUp();
    QVERIFY(runningEngine.waitForConsole(5000));
}

// Panel 2 follows the engine within a second or two: one started from
// another console or the command line is found and connected to, and a
// service that ended without the operator's stop is shown stopped.
void TestTunnelStatus::panelFollowsAnEngineStartedOrEndedElsewhere() {
    Console c;
    auto& [rig, engine, window, panel] = c;
    QVERIFY(engine.listen());
    QCOMPARE(panel->text(), kStopped);

    rig.processes.count = 1;  // started elsewhere
    QTRY_COMPARE_WITH_TIMEOUT(panel->text(), kRunning, 3000);
    QVERIFY(engine.waitForConsole());
    engine.send(">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,,,,\r\n");
    QTRY_COMPARE(rig.tray->stateLine, QStringLiteral("已连接：10.214.0.2"));
    QVERIFY(window.logInterval() > 0);

    engine.stop();  // openvpn dies; the service is still there
    QTRY_COMPARE(rig.tray->stateLine, QStringLiteral("正在重新连接..."));
    QTest::qWait(1500);
    QCOMPARE(panel->text(), kRunning);

    rig.processes.count = 0;  // the service has ended for good
    QTRY_COMPARE_WITH_TIMEOUT(panel->text(), kStopped, 3000);
    QCOMPARE(rig.tray->stateLine, kNotConnected);
    QCOMPARE(rig.tray->notifications.back(), QStringLiteral("VPN连接断开|VPN引擎意外结束。"));
    QCOMPARE(rig.messages.shown.size(), size_t(0));

    // A query that fails changes nothing.
    rig.processes.count.reset();
    QTest::qWait(1500);
    QCOMPARE(panel->text(), kStopped);
}

void TestTunnelStatus::aRefusedLoginIsSaidUntilTheNextStart_data() {
    QTest::addColumn<const editions::EditionProfile*>("profile");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("advice");  // empty: not refused
    const QString started = QStringLiteral("openvpnserv: VPN service started, pid 4242");
    const QString refusal = QStringLiteral("2026-12-13 20:01:02 服务器拒绝登录：帐号或密码错误。");
    const QString account = QStringLiteral("登录失败：帐号或密码错误，请在“帐号设置”中改正");
    QTest::newRow("refused in the last run")
        << &editions::kEditionA << QStringList{started, refusal} << account;
    // Edition C's account dialog keeps an account of its own; the engine
    // logs in with the one saved under "参数设置".
    QTest::newRow("refused in the last run, edition C")
        << &editions::kEditionC << QStringList{started, refusal}
        << QStringLiteral("登录失败：帐号或密码错误，请在“参数设置”中改正");
    QTest::newRow("refused in an earlier run")
        << &editions::kEditionA
        << QStringList{started, refusal, started, QStringLiteral("VPN服务已停止。")} << QString();
    QTest::newRow("ended for another reason")
        << &editions::kEditionA << QStringList{started, QStringLiteral("openvpn 意外退出")}
        << QString();
}

// openvpn ends after the server refused the account: the console says so in
// red, with where to put it right, and keeps saying it until the next start.
void TestTunnelStatus::aRefusedLoginIsSaidUntilTheNextStart() {
    QFETCH(const editions::EditionProfile*, profile);
    QFETCH(QStringList, log);
    QFETCH(QString, advice);
    Console c(*profile);
    auto& [rig, engine, window, panel] = c;
    const QString& text = advice;
    const bool refused = !advice.isEmpty();
    rig.processes.count = 1;
    QTRY_COMPARE_WITH_TIMEOUT(panel->text(), kRunning, 3000);
    testing::writeBytes(rig.path(QStringLiteral("/log/config.log")), testing::crlf(log));
    rig.processes.count = 0;  // the service ended with openvpn
    QTRY_COMPARE_WITH_TIMEOUT(panel->text(), kStopped, 3000);
    if (!refused) {
        QCOMPARE(rig.tray->stateLine, kNotConnected);
        return;
    }
    QCOMPARE(rig.tray->stateLine, text);
    QCOMPARE(rig.tray->stateColour, TunnelStatus::colourOf(StateColour::Red));
    QCOMPARE(panel->toolTip(), text);
    QCOMPARE(rig.tray->notifications,
             std::vector<QString>{QStringLiteral("VPN登录失败|") + text + u'。'});
    QTest::qWait(1500);  // the engine's watch keeps it
    QCOMPARE(rig.tray->stateLine, text);
    QCOMPARE(rig.tray->notifications.size(), size_t(1));
    // Another install's service comes and goes: this log is as it was, and
    // its refusal is said again but is no news.
    rig.processes.count = 1;
    QTRY_COMPARE_WITH_TIMEOUT(panel->text(), kRunning, 3000);
    rig.processes.count = 0;
    QTRY_COMPARE_WITH_TIMEOUT(panel->text(), kStopped, 3000);
    QCOMPARE(rig.tray->stateLine, text);
    QCOMPARE(rig.tray->notifications.size(), size_t(1));

    // A console opened now says it as well, but does not announce it: it
    // happened before that console ran.
    testing::Rig later{*profile};
    testing::writeBytes(later.path(QStringLiteral("/log/config.log")), testing::crlf(log));
    shell::MainWindow second{later.context};
    second.startUp();
    QCOMPARE(later.tray->stateLine, text);
    QCOMPARE(later.tray->notifications, std::vector<QString>{});

    window.serviceControl().startEngine(engine::Trigger::Menu);  // the next start
    QCOMPARE(rig.tray->stateLine, kNotConnected);
    QCOMPARE(rig.tray->stateColour, TunnelStatus::colourOf(StateColour::Grey));
}

void TestTunnelStatus::everyStartAttemptClearsTheLastOne_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("toolbar") << QStringLiteral("toolbar");
    QTest::newRow("menu") << QStringLiteral("menu");
    QTest::newRow("tree") << QStringLiteral("tree");
    QTest::newRow("tray") << QStringLiteral("tray");
}

// A wrong password, then a start the service refuses (a line of the
// profile): panel 2 and the tray no longer send the operator to the account.
void TestTunnelStatus::everyStartAttemptClearsTheLastOne() {
    QFETCH(QString, how);
    Console c;
    auto& [rig, engine, window, panel] = c;
    rig.processes.count = 1;
    QTRY_COMPARE_WITH_TIMEOUT(panel->text(), kRunning, 3000);
    testing::writeBytes(
        rig.path(QStringLiteral("/log/config.log")),
        testing::crlf({QStringLiteral("openvpnserv: VPN service started, pid 4242"),
                       QStringLiteral("2026-12-13 20:01:02 服务器拒绝登录：帐号或密码错误。")}));
    rig.processes.count = 0;
    QTRY_COMPARE_WITH_TIMEOUT(panel->text(), kStopped, 3000);
    QCOMPARE(rig.tray->stateColour, TunnelStatus::colourOf(StateColour::Red));

    const QString refusal =
        QStringLiteral("配置文件第3行的指令“up”会运行外部程序，VPN服务拒绝启动。");
    rig.processes.end = platform::ProcessEnd{1, QStringLiteral("openvpnserv: ") + refusal};
    if (how == u"toolbar") {
        window.findChild<QAction*>(QStringLiteral("启动"))->trigger();
    } else if (how == u"menu") {
        window.findChild<QAction*>(QStringLiteral("start"))->trigger();
    } else if (how == u"tree") {
        const auto items =
            window.findChild<QTreeWidget*>(QStringLiteral("TreeView1"))
                ->findItems(QStringLiteral("启动VPN"), Qt::MatchExactly | Qt::MatchRecursive);
        QVERIFY(!items.isEmpty());
        window.onNodeClick(items.first());
    } else {
        QVERIFY(rig.tray->choose(QStringLiteral("启动VPN")));
    }
    QCOMPARE(rig.messages.texts(), QStringLiteral("VPN服务启动失败：") + refusal);
    QCOMPARE(panel->text(), kStopped);
    QCOMPARE(rig.tray->stateLine, kNotConnected);
    QCOMPARE(rig.tray->stateColour, TunnelStatus::colourOf(StateColour::Grey));
    QCOMPARE(panel->toolTip(), kNotConnected);
    QCOMPARE(panel->accessibleDescription(), kNotConnected);
    QCOMPARE(c.window.findChild<QLabel*>(QStringLiteral("Panel2State"))->toolTip(), kNotConnected);
    QTest::qWait(1500);  // the engine's watch does not bring it back
    QCOMPARE(rig.tray->stateLine, kNotConnected);
}

namespace {

const QString kGuardHolds = QStringLiteral("断网保护：VPN未连接，已阻止其他网络流量");

void writeGuardRecord(testing::Rig& rig) {
    testing::writeBytes(rig.path(QStringLiteral("/run/guard.txt")), "guard\n");
}

}  // namespace

// A service killed while its guard held traffic back leaves the record: the
// console, which sees no engine, says why the machine is offline, and its
// 停止VPN (the tray's too) still runs the service's stop, which lifts it.
void TestTunnelStatus::aLeakGuardLeftBehindIsSaidAndStopLiftsIt() {
    Console c;
    auto& [rig, engine, window, panel] = c;
    QCOMPARE(rig.tray->stateLine, kNotConnected);
    writeGuardRecord(rig);
    QTRY_COMPARE_WITH_TIMEOUT(rig.tray->stateLine, kGuardHolds, 3000);
    QCOMPARE(panel->toolTip(), kGuardHolds);
    QCOMPARE(panel->accessibleDescription(), kGuardHolds);
    QCOMPARE(panel->text(), kStopped);

    QVERIFY(rig.tray->choose(QStringLiteral("停止VPN")));
    QCOMPARE(rig.processes.started.size(), size_t(1));
    QCOMPARE(rig.processes.started.back().arguments, QStringList{QStringLiteral("-stop")});
    QCOMPARE(rig.messages.texts(), QStringLiteral("已停止VPN：断网保护解除后，本机网络恢复正常。"));
    QCOMPARE(panel->text(), kStopped);

    // The service lifts the guard and takes its record away.
    QVERIFY(QFile::remove(rig.path(QStringLiteral("/run/guard.txt"))));
    QTRY_COMPARE_WITH_TIMEOUT(rig.tray->stateLine, kNotConnected, 3000);
    QCOMPARE(panel->toolTip(), kNotConnected);
    // Without the record a stopped engine is stopped already, as before.
    QVERIFY(rig.tray->choose(QStringLiteral("停止VPN")));
    QCOMPARE(rig.processes.started.size(), size_t(1));
}

// While the engine runs, the guard is said only when the tunnel is down,
// before what the tunnel does meanwhile.
void TestTunnelStatus::theLeakGuardIsSaidWhileTheTunnelIsDown() {
    Console c;
    auto& [rig, engine, window, panel] = c;
    QVERIFY(engine.listen());
    rig.processes.count = 1;
    QTRY_COMPARE_WITH_TIMEOUT(panel->text(), kRunning, 3000);
    QVERIFY(engine.waitForConsole());
    engine.send(">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,,,,\r\n");
    QTRY_COMPARE(rig.tray->stateLine, QStringLiteral("已连接：10.214.0.2"));
    writeGuardRecord(rig);
    QTest::qWait(1500);
    QCOMPARE(rig.tray->stateLine, QStringLiteral("已连接：10.214.0.2"));

    engine.send(">STATE:1797120424,RECONNECTING,ping-restart,,,,,\r\n");
    QTRY_COMPARE(rig.tray->stateLine, kGuardHolds);
    QCOMPARE(panel->toolTip().split(u'\n').mid(0, 2),
             (QStringList{kGuardHolds, QStringLiteral("正在重新连接...")}));
    QCOMPARE(rig.tray->stateColour, TunnelStatus::colourOf(StateColour::Yellow));

    QVERIFY(QFile::remove(rig.path(QStringLiteral("/run/guard.txt"))));
    QTRY_COMPARE_WITH_TIMEOUT(rig.tray->stateLine, QStringLiteral("正在重新连接..."), 3000);
    QVERIFY(!panel->toolTip().contains(kGuardHolds));
}

QTEST_MAIN(TestTunnelStatus)
#include "tst_tunnel_status.moc"
