/*
 * Drives the maintenance dialog through a testing rig that records started processes, process
 * waits and shown messages instead of running anything. A data table pairs each button's object
 * name and caption with the tool path under the install directory, its arguments and its window
 * style. The tool test clicks one button and compares the single recorded command. Further tests
 * cover repeated presses, the OK button and a tool that fails to start.
 */
#include <QPushButton>
#include <QTest>

#include "engine/maintenance_dialog.h"
#include "support/recorders.h"
#include "support/widgets.h"

using platform::Command;
using platform::WindowStyle;

class TestMaintenance final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void buttonsStartTheirTools_data();
    void buttonsStartTheirTools();
    void twoPressesStartTwoProcesses();
    void okClosesWithoutStartingAnything();
    void aToolThatCannotStartIsReported();
};

// There are six rows. The four network-card scripts run with no arguments in a normal window. Both
// service rows run the same program in a hidden window and differ only in the argument.
void TestMaintenance::buttonsStartTheirTools_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<WindowStyle>("style");
    QTest::newRow("add 32") << "cmd_setupwin32"
                            << "安装32位虚拟网卡"
                            << "/bin/addtapWin32.sh" << QStringList{} << WindowStyle::Normal;
    QTest::newRow("del 32") << "cmd_uninstall"
                            << "卸载32位虚拟网卡"
                            << "/bin/deltapallWin32.sh" << QStringList{} << WindowStyle::Normal;
    QTest::newRow("add 64") << "cmd_setupwin64"
                            << "安装64位虚拟网卡"
                            << "/bin/addtapWin64.sh" << QStringList{} << WindowStyle::Normal;
    QTest::newRow("del 64") << "cmd_uninstall64"
                            << "卸载64位虚拟网卡"
                            << "/bin/deltapallWin64.sh" << QStringList{} << WindowStyle::Normal;
    QTest::newRow("install") << "cmd_setupvpn"
                             << "安装VPN服务"
                             << "/bin/openvpnserv" << QStringList{QStringLiteral("-install")}
                             << WindowStyle::Hidden;
    QTest::newRow("remove") << "cmd_update_ip"
                            << "卸载VPN服务"
                            << "/bin/openvpnserv" << QStringList{QStringLiteral("-remove")}
                            << WindowStyle::Hidden;
}

void TestMaintenance::buttonsStartTheirTools() {
    QFETCH(QString, button);
    QFETCH(QString, caption);
    QFETCH(QString, tail);
    QFETCH(QStringList, arguments);
    QFETCH(WindowStyle, style);
    testing::Rig rig(editions::kEditionA);  // its install directory has a blank in its path
    // The blank keeps each row meaningful. The expected program is the install directory plus the
    // tail as one string, blank included, and the working directory is the install directory
    // itself.
    QVERIFY(rig.installDir.contains(u' '));
    engine::MaintenanceDialog d(rig.context, nullptr);
    QCOMPARE(d.objectName(), QStringLiteral("form_weihu"));
    QCOMPARE(d.windowTitle(), QStringLiteral("高级维护"));
    auto* b = d.findChild<QPushButton*>(button);
    QVERIFY(b);
    QCOMPARE(b->text(), caption);
    QTest::mouseClick(b, Qt::LeftButton);
    // Exactly one command per click. The comparison covers program, arguments, window style and
    // working directory together.
    QCOMPARE(rig.processes.started.size(), size_t(1));
    QCOMPARE(rig.processes.started[0],
             (Command{rig.installDir + tail, arguments, style, rig.installDir}));
    // The dialog starts the tool and returns without waiting on it, and a successful start shows
    // no message.
    QVERIFY(rig.processes.waits.empty());
    QVERIFY(rig.messages.shown.empty());
}

void TestMaintenance::twoPressesStartTwoProcesses() {
    testing::Rig rig(editions::kEditionA);
    engine::MaintenanceDialog d(rig.context, nullptr);
    d.show();
    // Two presses of one button give two processes. The dialog neither blocks a second start nor
    // closes after a tool starts.
    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("cmd_setupwin64")), Qt::LeftButton);
    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("cmd_setupwin64")), Qt::LeftButton);
    QCOMPARE(rig.processes.started.size(), size_t(2));
    QVERIFY(d.isVisible());
}

void TestMaintenance::okClosesWithoutStartingAnything() {
    testing::Rig rig(editions::kEditionA);
    engine::MaintenanceDialog d(rig.context, nullptr);
    d.show();
    // OK only hides the dialog and starts no tool.
    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("cmd_ok")), Qt::LeftButton);
    QVERIFY(!d.isVisible());
    QVERIFY(rig.processes.started.empty());
}

void TestMaintenance::aToolThatCannotStartIsReported() {
    testing::Rig rig(editions::kEditionA);
    rig.processes.failStart = true;
    engine::MaintenanceDialog d(rig.context, nullptr);
    // run() takes the tool value directly, so the failure path is reached without a click.
    // failStart makes the recorder's start fail, and the one message shown must name the script
    // path.
    d.run(engine::Tool::AddTap32);
    QCOMPARE(rig.messages.shown.size(), size_t(1));
    QVERIFY(rig.messages.shown[0].text.contains(QStringLiteral("/bin/addtapWin32.sh")));
}

QTEST_MAIN(TestMaintenance)
#include "tst_maintenance.moc"
