/*
 * Tests how the service control starts, stops and queries the VPN service for each trigger and
 * edition, against a recording host and a test rig. Each test builds a Fixture, sets what the
 * rig's process layer will report (the process count, start failure, whether waits end, how the
 * start command ends), calls one control method and compares results. The results checked are the
 * ordered log of host calls and messages and the commands the rig saw launched, waited on or asked
 * about. The host's starting values mark untouched state, so a test can prove that nothing was
 * claimed.
 */
#include <QTest>

#include "engine/engine.h"
#include "engine/service_control.h"
#include "support/recorders.h"
#include "support/widgets.h"

using engine::Trigger;
using platform::Command;
using platform::WindowStyle;

// Registering Trigger lets it serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(engine::Trigger)

namespace {

// The main window as the operations see it: every change is logged in order,
// together with the messages, so the sequence of each trigger can be compared.
class RecordingHost final : public engine::EngineHost {
public:
    // Each override appends a tag to steps, so the order of host calls can be compared as one
    // list.
    void resetLogGrid() override { steps << QStringLiteral("reset"); }
    void applyLayout() override { steps << QStringLiteral("layout"); }
    void setEngineStateText(bool running) override {
        panel = running ? QStringLiteral("running") : QStringLiteral("stopped");
        steps << QStringLiteral("panel ") + panel;
    }
    void setLogInterval(int ms) override {
        interval = ms;
        steps << QStringLiteral("timer %1").arg(ms);
    }
    // Busy changes are deliberately not logged, so they never appear in any expected sequence.
    void setBusy(bool) override {}
    QWidget* messageParent() override { return nullptr; }
    QStringList steps;
    // The initial panel text and interval are values the control never sets, so seeing them
    // unchanged shows no running or stopped state was applied.
    QString panel = QStringLiteral("design");
    int interval = 777;
};

struct Fixture {
    explicit Fixture(const editions::EditionProfile& profile = editions::kEditionA)
        : rig(profile), control(profile, rig.installDir, rig.services, host) {
        // Routing every shown message into host.steps puts messages and host calls in one ordered
        // log, and each message is also checked for the expected title and the Information icon.
        rig.messages.onShow = [this](const testing::ShownMessage& m) {
            host.steps << QStringLiteral("say ") + m.text;
            QCOMPARE(m.title, QStringLiteral("提示"));
            QCOMPARE(m.icon, platform::MessageIcon::Information);
        };
    }
    testing::Rig rig;
    RecordingHost host;
    engine::ServiceControl control;
};

}  // namespace

class TestServiceControl final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startSequences_data();
    void startSequences();
    void startWaitsBoundedForTheStartProcess();
    void startThatCannotLaunchSaysSoAndClaimsNothing();
    void startThatEndsInFailureSaysWhyAndClaimsNothing_data();
    void startThatEndsInFailureSaysWhyAndClaimsNothing();
    void stopSequences_data();
    void stopSequences();
    void query_data();
    void query();
    void commandsPerEdition_data();
    void commandsPerEdition();
};

void TestServiceControl::startSequences_data() {
    QTest::addColumn<Trigger>("trigger");
    // An empty optional makes the rig's process query fail, while a number is the count of
    // matching processes it reports.
    QTest::addColumn<std::optional<int>>("count");
    QTest::addColumn<QStringList>("steps");
    const QStringList already{QStringLiteral("say VPN服务已经在运行，不需要重复启动！")};
    // Each trigger gets two rows, one with a count of 1 and one with a failed query, and both
    // expect only the already-running message.
    for (Trigger trigger : {Trigger::Tree, Trigger::Menu, Trigger::Toolbar}) {
        const QByteArray name = trigger == Trigger::Tree   ? "tree"
                                : trigger == Trigger::Menu ? "menu"
                                                           : "toolbar";
        QTest::newRow(name + " running") << trigger << std::optional<int>(1) << already;
        // A failed process query counts as running: nothing else happens.
        QTest::newRow(name + " query fails") << trigger << std::optional<int>() << already;
    }
    // A tree start from stopped resets the grid, sets a 3000 ms refresh, marks the panel running
    // and reports success, with no layout step.
    QTest::newRow("tree stopped") << Trigger::Tree << std::optional<int>(0)
                                  << QStringList{QStringLiteral("reset"),
                                                 QStringLiteral("timer 3000"),
                                                 QStringLiteral("panel running"),
                                                 QStringLiteral("say VPN服务启动成功！")};
    // Menu and toolbar starts add a layout step after the reset and use a 5000 ms refresh instead
    // of the tree's 3000.
    for (Trigger trigger : {Trigger::Menu, Trigger::Toolbar})
        QTest::newRow(trigger == Trigger::Menu ? "menu stopped" : "toolbar stopped")
            << trigger << std::optional<int>(0)
            << QStringList{QStringLiteral("reset"), QStringLiteral("layout"),
                           QStringLiteral("timer 5000"), QStringLiteral("panel running"),
                           QStringLiteral("say VPN服务启动成功！")};
}

void TestServiceControl::startSequences() {
    QFETCH(Trigger, trigger);
    QFETCH(std::optional<int>, count);
    QFETCH(QStringList, steps);
    Fixture f;
    f.rig.processes.count = count;
    f.control.startEngine(trigger);
    QCOMPARE(f.host.steps, steps);
    // The first query always names openvpnserv, even in rows where the query fails.
    QCOMPARE(f.rig.processes.countedNames.front(), QStringLiteral("openvpnserv"));
    if (count == 0) {
        QCOMPARE(f.rig.processes.started.size(), size_t(1));
        // The start command runs the service program from the install directory's bin folder with
        // -start, hidden, in the install directory, with the fifth field set to true.
        QCOMPARE(f.rig.processes.started[0],
                 (Command{f.rig.installDir + QStringLiteral("/bin/openvpnserv"),
                          {QStringLiteral("-start")},
                          WindowStyle::Hidden,
                          f.rig.installDir,
                          true}));
        QCOMPARE(f.rig.processes.waits.size(), size_t(1));
        // The single wait must target 4242, the same value the end check expects in the failure
        // test.
        QCOMPARE(f.rig.processes.waits[0].first, qint64(4242));
        const bool tree = trigger == Trigger::Tree;
        // Only the tree trigger pauses, once, for 3000 ms, and menu and toolbar starts never
        // pause.
        QCOMPARE(f.rig.processes.pauses.size(), size_t(tree ? 1 : 0));
        if (tree) QCOMPARE(f.rig.processes.pauses[0], std::chrono::milliseconds(3000));
    } else {
        QVERIFY(f.rig.processes.started.empty());
        QCOMPARE(f.host.interval, 777);
        QCOMPARE(f.host.panel, QStringLiteral("design"));
    }
    // A start command that reports a successful end keeps the same steps.
    Fixture reported;
    reported.rig.processes.count = count;
    reported.rig.processes.end = platform::ProcessEnd{0, QStringLiteral("ready")};
    reported.control.startEngine(trigger);
    QCOMPARE(reported.host.steps, steps);
}

void TestServiceControl::startWaitsBoundedForTheStartProcess() {
    Fixture f;
    // With waits that never end, the wait must be capped at 60000 ms, and the message names 60
    // seconds instead of success.
    f.rig.processes.waitEnds = false;  // the start process hangs
    f.control.startEngine(Trigger::Menu);
    QCOMPARE(f.rig.processes.waits[0].second, std::chrono::milliseconds(60000));
    // The console stays usable and says the start did not finish; no success.
    QVERIFY(!f.rig.messages.texts().contains(QStringLiteral("VPN服务启动成功！")));
    QVERIFY(f.rig.messages.texts().contains(QStringLiteral("60秒")));
    // Even without success, the menu start still leaves the 5000 ms refresh set.
    QCOMPARE(f.host.interval, 5000);
}

void TestServiceControl::startThatCannotLaunchSaysSoAndClaimsNothing() {
    for (Trigger trigger : {Trigger::Tree, Trigger::Menu, Trigger::Toolbar}) {
        Fixture f;
        f.rig.processes.failStart = true;
        f.control.startEngine(trigger);
        // When the launch itself fails, the only step is one failure message naming the full
        // program path, and the interval stays at its starting 777.
        QCOMPARE(f.host.steps.size(), 1);
        QVERIFY(f.host.steps[0].contains(QStringLiteral("VPN服务启动失败")));
        QVERIFY(f.host.steps[0].contains(f.rig.installDir + QStringLiteral("/bin/openvpnserv")));
        QCOMPARE(f.host.interval, 777);
    }
}

void TestServiceControl::stopSequences_data() {
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<std::optional<int>>("count");
    QTest::addColumn<QStringList>("steps");
    const QStringList already{QStringLiteral("say VPN服务处于停止状态，不需要再次停止！")};
    // A count of 0 or a failed query counts as stopped, and both give only the already-stopped
    // message.
    QTest::newRow("tree stopped") << Trigger::Tree << std::optional<int>(0) << already;
    QTest::newRow("menu query fails") << Trigger::Menu << std::optional<int>() << already;
    QTest::newRow("toolbar query fails") << Trigger::Toolbar << std::optional<int>() << already;
    const QString said = QStringLiteral("say VPN服务停止成功！！！");
    QTest::newRow("tree running") << Trigger::Tree << std::optional<int>(2)
                                  << QStringList{said, QStringLiteral("panel stopped"),
                                                 QStringLiteral("timer 3000")};
    // The menu trigger also shows the stopped state (it used to keep "running").
    QTest::newRow("menu running") << Trigger::Menu << std::optional<int>(1)
                                  << QStringList{said, QStringLiteral("panel stopped"),
                                                 QStringLiteral("timer 3000")};
    // The toolbar stop updates the panel before the message and uses 5000 ms, while tree and menu
    // report first and then use 3000 ms.
    QTest::newRow("toolbar running")
        << Trigger::Toolbar << std::optional<int>(1)
        << QStringList{QStringLiteral("panel stopped"), said, QStringLiteral("timer 5000")};
}

void TestServiceControl::stopSequences() {
    QFETCH(Trigger, trigger);
    QFETCH(std::optional<int>, count);
    QFETCH(QStringList, steps);
    Fixture f;
    f.rig.processes.count = count;
    f.control.stopEngine(trigger);
    QCOMPARE(f.host.steps, steps);
    // A stop launches one command only for a positive count: a count of 2 gives 1, while 0 or an
    // empty query gives 0 via value_or(0).
    QCOMPARE(f.rig.processes.started.size(), size_t(count.value_or(0) > 0 ? 1 : 0));
    // Stopping never waits on the launched command.
    QVERIFY(f.rig.processes.waits.empty());
}

void TestServiceControl::query_data() {
    QTest::addColumn<std::optional<int>>("count");
    QTest::addColumn<QString>("message");
    QTest::newRow("running") << std::optional<int>(3) << QStringLiteral("VPN服务处于启动状态！");
    QTest::newRow("stopped") << std::optional<int>(0) << QStringLiteral("VPN服务处于停止状态！");
}

void TestServiceControl::query() {
    QFETCH(std::optional<int>, count);
    QFETCH(QString, message);
    Fixture f;
    f.rig.processes.count = count;
    f.control.queryEngine();
    // A query only shows the state message: a count of 3 reports started, a count of 0 reports
    // stopped, and nothing is launched.
    QCOMPARE(f.host.steps, QStringList{QStringLiteral("say ") + message});
    QVERIFY(f.rig.processes.started.empty());
}

void TestServiceControl::commandsPerEdition_data() {
    QTest::addColumn<const editions::EditionProfile*>("profile");
    QTest::addColumn<QString>("option");
    QTest::addColumn<WindowStyle>("style");
    // Editions differ in the stop option and window style: A uses -stop minimized, C uses -remove
    // hidden, and B and D use -stop hidden.
    QTest::newRow("A net stop") << &editions::kEditionA << QStringLiteral("-stop")
                                << WindowStyle::Minimized;
    QTest::newRow("B wrapper stop")
        << &editions::kEditionB << QStringLiteral("-stop") << WindowStyle::Hidden;
    QTest::newRow("C wrapper remove")
        << &editions::kEditionC << QStringLiteral("-remove") << WindowStyle::Hidden;
    QTest::newRow("D wrapper stop")
        << &editions::kEditionD << QStringLiteral("-stop") << WindowStyle::Hidden;
}

void TestServiceControl::commandsPerEdition() {
    QFETCH(const editions::EditionProfile*, profile);
    QFETCH(QString, option);
    QFETCH(WindowStyle, style);
    Fixture f(*profile);
    // With a count of 1, each of the three stops launches a command, so three identical commands
    // are expected.
    f.rig.processes.count = 1;
    for (Trigger trigger : {Trigger::Tree, Trigger::Menu, Trigger::Toolbar})
        f.control.stopEngine(trigger);
    QCOMPARE(f.rig.processes.started.size(), size_t(3));
    for (const Command& c : f.rig.processes.started)
        QCOMPARE(c, (Command{f.rig.installDir + QStringLiteral("/bin/openvpnserv"),
                             {option},
                             style,
                             f.rig.installDir}));
}

void TestServiceControl::startThatEndsInFailureSaysWhyAndClaimsNothing_data() {
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("said");
    const QString refused = QStringLiteral("配置文件第2行的指令“proto”无效，VPN服务拒绝启动。");
    for (Trigger trigger : {Trigger::Tree, Trigger::Menu, Trigger::Toolbar}) {
        const QByteArray name = trigger == Trigger::Tree   ? "tree"
                                : trigger == Trigger::Menu ? "menu"
                                                           : "toolbar";
        // An output line prefixed with the program name and a colon has that prefix dropped,
        // leaving only the reason after the failure heading.
        QTest::newRow(name + " named reason")
            << trigger << 1 << QStringLiteral("openvpnserv: ") + refused
            << QStringLiteral("VPN服务启动失败：") + refused;
    }
    // A reason line without the program-name prefix is shown unchanged after the heading.
    QTest::newRow("reason without the program's name")
        << Trigger::Menu << 1 << QStringLiteral("找不到配置文件 /x/config.ovpn，VPN未启动。")
        << QStringLiteral("VPN服务启动失败：找不到配置文件 /x/config.ovpn，VPN未启动。");
    // With no output line, the message instead names the exit code, 3 here, and points to the log.
    QTest::newRow("no reason given")
        << Trigger::Toolbar << 3 << QString()
        << QStringLiteral("VPN服务启动失败：启动程序以错误代码3结束，请查看日志。");
}

// A start whose command ends in failure: the box says so with the reason,
// and panel 2, the grid and its refresh stay as they were.
void TestServiceControl::startThatEndsInFailureSaysWhyAndClaimsNothing() {
    QFETCH(Trigger, trigger);
    QFETCH(int, code);
    QFETCH(QString, line);
    QFETCH(QString, said);
    Fixture f;
    f.rig.processes.end = platform::ProcessEnd{code, line};
    f.control.startEngine(trigger);
    QCOMPARE(f.host.steps, QStringList{QStringLiteral("say ") + said});
    QCOMPARE(f.host.panel, QStringLiteral("design"));
    QCOMPARE(f.host.interval, 777);
    // The end of the start command must be asked about exactly once, for 4242.
    QCOMPARE(f.rig.processes.endsAsked, std::vector<qint64>{4242});
}

// A GUI-less main suffices because the host gives no message parent and the rig records messages.
QTEST_GUILESS_MAIN(TestServiceControl)
#include "tst_service_control.moc"
