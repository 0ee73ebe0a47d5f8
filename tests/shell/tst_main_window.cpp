/*
 * Tests the console's main window through a Console fixture that builds a testing::Rig for an
 * edition, gives MainWindow a DialogRegistry whose factories only record which window was asked
 * for, and then runs startUp. The dispatch tests click tree nodes or trigger menu and toolbar
 * actions. Each compares one text summary, built by effects() from the recorded dialogs, started
 * commands, shown messages and the state of the log grid. Other tests read the start-up log rows
 * and status panels and follow the log file as it grows. The rest check the layout, panel-width
 * and date-text functions with fixed numbers, and the tray's minimize, restore and menu.
 */
#include <QAction>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include "app/dialog_registry.h"
#include "shell/date_text.h"
#include "shell/layout.h"
#include "shell/log_model.h"
#include "shell/main_window.h"
#include "support/recorders.h"
#include "support/widgets.h"

using namespace shell;

namespace {

// One window per test. The rig is built from the edition profile, its process count is what the
// engine-state query will report, and startUp runs only after the dialog factories are in place.
struct Console {
    // count is what rig.processes reports to the window: 1 reads as running and 0 as stopped. An
    // empty optional is the case startUpShowsTheEngineState calls a failed query.
    explicit Console(const editions::EditionProfile& profile = editions::kEditionA,
                     std::optional<int> count = 0)
        : rig(profile) {
        // Set before the window exists, so the state that startUp reads is already the chosen one.
        rig.processes.count = count;
        window = std::make_unique<MainWindow>(rig.context);
        // Parented to the window, so Qt deletes the registry along with it; nothing else frees it.
        auto* registry = new app::DialogRegistry(window.get());
        window->setDialogs(registry);
        for (const auto& [dialog, name] : editions::kWindowNames) {
            const QString objectName = name.toString();
            // The factory captures this and writes into opened, so the Console must stay at its
            // address for as long as the window can open dialogs.
            registry->add(dialog, [this, objectName](QWidget* parent) {
                // Recorded when a dialog is created, not when an existing one is raised again,
                // which lets dialogsOpenOnceAndComeToTheFront count creations.
                opened << objectName;
                // A plain top-level widget that carries the window's object name; tests look
                // dialogs up by that name.
                auto* w = new QWidget(parent, Qt::Window);
                w->setObjectName(objectName);
                return w;
            });
        }
        window->startUp();
    }
    // Exact match on the column-0 text, searched through the whole tree. Returns the first hit in
    // search order, or nullptr when no node has the text. Callers that dereference the result at
    // once assume the node exists.
    QTreeWidgetItem* node(const QString& text) const {
        const auto items = tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return items.isEmpty() ? nullptr : items.first();
    }
    // Looked up by object name on each call, so renaming the window's children makes these helpers
    // return null.
    QTreeWidget* tree() const {
        return window->findChild<QTreeWidget*>(QStringLiteral("TreeView1"));
    }
    // Dereferences the label without a check, so asking for a panel number the window lacks
    // crashes the test instead of failing it.
    QString panel(int n) const {
        return window->findChild<QLabel*>(QStringLiteral("Panel%1").arg(n))->text();
    }
    // Null when no action has the name; the dispatch tests QVERIFY2 it before triggering.
    QAction* action(const QString& name) const { return window->findChild<QAction*>(name); }
    // Declared before window, so it is destroyed after it and the window never outlives the
    // context it was given.
    testing::Rig rig;
    std::unique_ptr<MainWindow> window;
    // Object names of the dialogs the factories made, in creation order; effects() turns each into
    // "open <name>".
    QStringList opened;
};

// Panel 2's two state texts ("VPN service: running..." and "VPN service: stopped..."), shared by
// the start-up data rows.
const QString kRunning = QStringLiteral("VPN服务：正在运行中...");
const QString kStopped = QStringLiteral("VPN服务：处于停止状态...");

}  // namespace

class TestMainWindow final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startUpBuildsTheWindow();
    void withoutAConfigurationItSaysWhereToBegin();
    void startUpShowsTheEngineState_data();
    void startUpShowsTheEngineState();
    void treeHasTheEditionsNodes_data();
    void treeHasTheEditionsNodes();
    void treeDispatch_data();
    void treeDispatch();
    void menuDispatch_data();
    void menuDispatch();
    void toolbarDispatch_data();
    void toolbarDispatch();
    void dialogsOpenOnceAndComeToTheFront();
    void latestLogLeavesOnlyTheHeader();
    void aLongLogShowsItsNewestLines();
    void helpOpensTheHelpFileOrSaysItIsMissing();
    void layoutNumbers_data();
    void layoutNumbers();
    void panelsWidenForTheirText_data();
    void panelsWidenForTheirText();
    void minimizingGoesToTheTrayAndBack();
    void withoutATrayTheWindowStaysMinimized();
    void theTrayMenuRunsTheMenusOperations();
    void dateTexts_data();
    void dateTexts();
};

void TestMainWindow::startUpBuildsTheWindow() {
    Console c;
    auto* w = c.window.get();
    QCOMPARE(w->objectName(), QStringLiteral("form_zuye"));
    QCOMPARE(w->windowTitle(), QStringLiteral("VantrelVPN控制台"));
    // Each child must exist somewhere below the window under that object name; the name is the
    // failure message.
    for (const char* name :
         {"TreeView1", "loggrid", "Toolbar1", "StatusBar1", "Timer1", "Picture1"})
        QVERIFY2(w->findChild<QObject*>(QString::fromLatin1(name)), name);
    // startUp leaves the window maximized even before it is shown.
    QVERIFY(w->windowState() & Qt::WindowMaximized);

    auto* grid = w->findChild<QTableView*>(QStringLiteral("loggrid"));
    // The grid's model has a fixed 9999 rows by 5 columns whatever the log holds; only the first
    // four headers are compared.
    QCOMPARE(grid->model()->rowCount(), 9999);
    QCOMPARE(grid->model()->columnCount(), 5);
    const QStringList header{QStringLiteral("类别"), QStringLiteral("日期"), QStringLiteral("时间"),
                             QStringLiteral("日志内容")};
    for (int col = 0; col < 4; ++col)
        QCOMPARE(grid->model()->headerData(col, Qt::Horizontal).toString(), header[col]);
    // cell() takes row 0 as the header (latestLogLeavesOnlyTheHeader reads "类别" there), so the
    // start-up messages are rows 1 and 2. Each message is stored with one leading space.
    LogModel* model = w->logModel();
    QCOMPARE(model->cell(1, 0), QStringLiteral("提示"));
    // Written a moment ago: yesterday's date when midnight fell in between.
    QVERIFY2(model->cell(1, 1) == dateText() ||
                 model->cell(1, 1) == dateText(QDate::currentDate().addDays(-1)),
             qPrintable(model->cell(1, 1)));
    // The exact time can't be predicted, so only its separator is checked.
    QVERIFY(model->cell(1, 2).contains(u':'));
    QCOMPARE(model->cell(1, 3), QStringLiteral(" 成功加载VPN配置信息"));
    QCOMPARE(model->cell(2, 3), QStringLiteral(" 等候VPN运行信息"));
    // Row 3 says where to begin: no configuration has been saved here.
    QCOMPARE(model->cell(4, 0), QString());

    // Panel 1 is fixed, while panels 3 and 4 come from the edition profile.
    QCOMPARE(c.panel(1), QStringLiteral("VantrelVPN客户端"));
    QCOMPARE(c.panel(3), editions::kEditionA.rights_notice.toString());
    QCOMPARE(c.panel(4),
             QStringLiteral("服务热线：") + editions::kEditionA.hotline_number.toString());

    const QStringList menus{
        QStringLiteral("gaimima"),  QStringLiteral("tuicu"),  QStringLiteral("cansuo"),
        QStringLiteral("zhanghao"), QStringLiteral("kong"),   QStringLiteral("start"),
        QStringLiteral("tingzi"),   QStringLiteral("chaxun"), QStringLiteral("beiyong"),
        QStringLiteral("hardbind"), QStringLiteral("kaiji"),  QStringLiteral("gywm")};
    // Each listed action is found by object name anywhere under the window, whichever menu holds
    // it.
    for (const QString& name : menus) QVERIFY2(c.action(name), qPrintable(name));
    // The import sits right after the account, the design's items as they were.
    QStringList vpnMenu;
    // actions() is in menu order, and any separator would appear as an extra entry, so the
    // comparison also fixes the menu at seven entries.
    for (QAction* a : w->findChild<QMenu*>(QStringLiteral("vpncz"))->actions())
        vpnMenu << a->objectName();
    QCOMPARE(vpnMenu, (QStringList{QStringLiteral("cansuo"), QStringLiteral("zhanghao"),
                                   QStringLiteral("import_profile"), QStringLiteral("kong"),
                                   QStringLiteral("start"), QStringLiteral("tingzi"),
                                   QStringLiteral("chaxun")}));
    // The advice in withoutAConfigurationItSaysWhereToBegin must contain this label, so changing
    // it changes both tests.
    QCOMPARE(c.action(QStringLiteral("import_profile"))->text(), QStringLiteral("导入配置文件..."));
    QCOMPARE(c.action(QStringLiteral("beiyong"))->text(), QStringLiteral("高级维护"));
    QCOMPARE(c.action(QStringLiteral("gywm"))->text(), QStringLiteral("关于我们"));

    auto* toolbar = w->findChild<QToolBar*>(QStringLiteral("Toolbar1"));
    QStringList keys;
    // Toolbar actions use their Chinese labels as object names, which is how action() finds them
    // in toolbarDispatch. Each one must carry an icon.
    for (QAction* a : toolbar->actions()) {
        keys << a->objectName();
        QVERIFY(!a->icon().isNull());
    }
    QCOMPARE(keys,
             (QStringList{QStringLiteral("启动"), QStringLiteral("停止"), QStringLiteral("配置"),
                          QStringLiteral("关于"), QStringLiteral("帮助"), QStringLiteral("退出")}));
    // The tooltip differs from the object name, so tooltips are set apart from the keys.
    QCOMPARE(c.action(QStringLiteral("启动"))->toolTip(), QStringLiteral("启动VPN"));
}

// Until a configuration is saved, the grid (below the start-up rows) and
// panel 2's tooltip say so and name the menu entries that make one.
void TestMainWindow::withoutAConfigurationItSaysWhereToBegin() {
    // The advice (fill in server and account under "参数设置", or import a file with "导入配置文件...")
    // appears both in the grid and after "未连接" in the tooltip.
    const QString advice = QStringLiteral(
        "尚未保存VPN配置：请先在“参数设置”中填写服务器和帐号，"
        "或用“导入配置文件...”导入管理员给的配置文件。");
    Console c;
    LogModel* model = c.window->logModel();
    auto* panel = c.window->findChild<QLabel*>(QStringLiteral("Panel2"));
    QCOMPARE(model->cell(1, 3), QStringLiteral(" 成功加载VPN配置信息"));
    QCOMPARE(model->cell(3, 0), QStringLiteral("提示"));
    QCOMPARE(model->cell(3, 3), u' ' + advice);
    // Row 3 is a notice, not a problem row, even though it reports a missing configuration.
    QVERIFY(!model->isProblem(3));
    // Panel 2's tooltip is the connection state, a newline, then the same advice.
    QCOMPARE(panel->toolTip(), QStringLiteral("未连接\n") + advice);
    // Both names are the menu's own.
    QVERIFY(advice.contains(u'“' + c.action(QStringLiteral("cansuo"))->text() + u'”'));
    QVERIFY(advice.contains(u'“' + c.action(QStringLiteral("import_profile"))->text() + u'”'));

    // Saved: the engine's watch sees it within a second or two.
    testing::writeBytes(c.rig.path(QStringLiteral("/config.ovpn")), "client\r\n");
    // The window notices the new file without any call from the test, so the tooltip is polled for
    // up to 3000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(panel->toolTip(), QStringLiteral("未连接"), 3000);
    // Only the advice row goes; row 1 stays, so the log is not cleared when the configuration
    // arrives.
    QVERIFY(!model->isFilled(3));
    QCOMPARE(model->cell(1, 3), QStringLiteral(" 成功加载VPN配置信息"));

    // A console that starts with a configuration says nothing of it.
    testing::Rig saved(editions::kEditionA);
    testing::writeBytes(saved.path(QStringLiteral("/config.ovpn")), "client\r\n");
    MainWindow second(saved.context);
    second.startUp();
    QVERIFY(!second.logModel()->isFilled(3));
    QCOMPARE(second.findChild<QLabel*>(QStringLiteral("Panel2"))->toolTip(),
             QStringLiteral("未连接"));
}

// Three engine answers. 1 is running, with the log timer at 5000 ms. 0 is stopped, with the timer
// off. A failed query is shown the same as running.
void TestMainWindow::startUpShowsTheEngineState_data() {
    QTest::addColumn<std::optional<int>>("count");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("interval");
    QTest::newRow("running") << std::optional<int>(1) << kRunning << 5000;
    QTest::newRow("stopped") << std::optional<int>(0) << kStopped << 0;
    QTest::newRow("query fails") << std::optional<int>() << kRunning << 5000;
}

void TestMainWindow::startUpShowsTheEngineState() {
    QFETCH(std::optional<int>, count);
    QFETCH(QString, panel);
    QFETCH(int, interval);
    Console c(editions::kEditionA, count);
    QCOMPARE(c.panel(2), panel);
    auto* timer = c.window->findChild<QTimer*>(QStringLiteral("Timer1"));
    // An interval of 0 means the timer must be stopped, so logInterval and Timer1 are checked
    // together; the interval value only matters when the timer runs.
    QCOMPARE(c.window->logInterval(), interval);
    QCOMPARE(timer->isActive(), interval != 0);
    if (interval) QCOMPARE(timer->interval(), interval);
}

// Node texts in walk order. Edition A, whose profile has test-tool nodes, adds two nodes at the
// end.
void TestMainWindow::treeHasTheEditionsNodes_data() {
    QTest::addColumn<const editions::EditionProfile*>("profile");
    QTest::addColumn<QStringList>("nodes");
    // The ten nodes shared by all three editions, in the order a depth-first walk meets them.
    const QStringList ten{QStringLiteral("VPN设置中心"), QStringLiteral("VPN配置"),
                          QStringLiteral("参数设置"),    QStringLiteral("帐号设置"),
                          QStringLiteral("VPN操作"),     QStringLiteral("启动VPN"),
                          QStringLiteral("停止VPN"),     QStringLiteral("查询状态"),
                          QStringLiteral("查看日志"),    QStringLiteral("最新日志")};
    QTest::newRow("A") << &editions::kEditionA
                       << (ten +
                           QStringList{QStringLiteral("测试工具"), QStringLiteral("PING测试")});
    QTest::newRow("B") << &editions::kEditionB << ten;
    QTest::newRow("C") << &editions::kEditionC << ten;
}

void TestMainWindow::treeHasTheEditionsNodes() {
    QFETCH(const editions::EditionProfile*, profile);
    QFETCH(QStringList, nodes);
    Console c(*profile);
    QStringList seen;
    QStringList expanded;
    // QTreeWidgetItemIterator visits parents before their children, top to bottom, so seen lists
    // the nodes as they are drawn when fully expanded.
    for (QTreeWidgetItemIterator it(c.tree()); *it; ++it) {
        seen << (*it)->text(0);
        // Each node, branch or leaf, must carry an icon.
        QVERIFY(!(*it)->icon(0).isNull());
        if ((*it)->isExpanded()) expanded << (*it)->text(0);
    }
    QCOMPARE(seen, nodes);
    QStringList wanted{QStringLiteral("VPN设置中心"), QStringLiteral("VPN配置"),
                       QStringLiteral("VPN操作"), QStringLiteral("查看日志")};
    // The expected expanded set follows the profile's test_tool_nodes flag, not the row name.
    if (profile->test_tool_nodes) wanted << QStringLiteral("测试工具");
    QCOMPARE(expanded, wanted);
    // Dereferenced without a check: 参数设置 must exist and sit under VPN配置.
    QCOMPARE(c.node(QStringLiteral("参数设置"))->parent()->text(0), QStringLiteral("VPN配置"));
}

// Effects are summed up as text: "open <dialog>", "start", "stop", "say <message>", "reset".
static QString effects(Console& c) {
    // The parts come grouped in a fixed order: opens, then commands, then messages, then reset,
    // whatever order things happened in. Expected strings must be written in that order, and no
    // effect at all gives an empty string.
    QStringList out;
    for (const QString& d : c.opened) out << QStringLiteral("open ") + d;
    // A command whose first argument is "-start" counts as start; any other, even one with no
    // arguments, counts as stop.
    for (const auto& cmd : c.rig.processes.started)
        out << (cmd.arguments.value(0) == QStringLiteral("-start") ? QStringLiteral("start")
                                                                   : QStringLiteral("stop"));
    for (const auto& m : c.rig.messages.shown) out << QStringLiteral("say ") + m.text;
    // After start-up, row 1's category reads 提示, so an empty one means the grid was cleared since.
    // This is the only effect read from the window itself.
    if (c.window->logModel()->cell(1, 0).isEmpty()) out << QStringLiteral("reset");
    return out.join(QStringLiteral(", "));
}

// With the default count of 0 the engine is stopped. Starting therefore succeeds and clears the
// grid, while stop and query only report that it is already stopped.
void TestMainWindow::treeDispatch_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("effect");
    QTest::newRow("params") << QStringLiteral("参数设置") << QStringLiteral("open form_cansu");
    QTest::newRow("account") << QStringLiteral("帐号设置") << QStringLiteral("open form_zhanghao");
    QTest::newRow("start") << QStringLiteral("启动VPN")
                           << QStringLiteral("start, say VPN服务启动成功！, reset");
    QTest::newRow("stop") << QStringLiteral("停止VPN")
                          << QStringLiteral("say VPN服务处于停止状态，不需要再次停止！");
    QTest::newRow("query") << QStringLiteral("查询状态")
                           << QStringLiteral("say VPN服务处于停止状态！");
    QTest::newRow("latest") << QStringLiteral("最新日志") << QStringLiteral("reset");
    // Branch nodes and edition A's test-tool nodes do nothing when clicked; their texts double as
    // row names.
    for (const char* inert :
         {"VPN设置中心", "VPN配置", "VPN操作", "查看日志", "测试工具", "PING测试"})
        QTest::newRow(inert) << QString::fromUtf8(inert) << QString();
}

void TestMainWindow::treeDispatch() {
    QFETCH(QString, node);
    QFETCH(QString, effect);
    Console c;
    QTreeWidgetItem* item = c.node(node);
    QVERIFY(item);
    // A real click on the node, as the operator gives it.
    c.window->show();
    QTreeWidget* tree = c.tree();
    // visualItemRect is in viewport coordinates, so a node scrolled out of view would put the
    // click outside it.
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    QCOMPARE(effects(c), effect);
}

// Each row triggers a menu action by object name. cansuo here and the toolbar's 配置 both open
// form_cansu.
void TestMainWindow::menuDispatch_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("effect");
    QTest::newRow("gaimima") << QStringLiteral("gaimima") << QStringLiteral("open form_gaimima");
    QTest::newRow("cansuo") << QStringLiteral("cansuo") << QStringLiteral("open form_cansu");
    QTest::newRow("zhanghao") << QStringLiteral("zhanghao") << QStringLiteral("open form_zhanghao");
    QTest::newRow("kong") << QStringLiteral("kong") << QString();
    // The file chooser comes first; cancelled, nothing opens.
    QTest::newRow("import_profile") << QStringLiteral("import_profile") << QString();
    // Same effect string as the tree's start; theTrayMenuRunsTheMenusOperations checks the log
    // interval the menu's start leaves.
    QTest::newRow("start") << QStringLiteral("start")
                           << QStringLiteral("start, say VPN服务启动成功！, reset");
    QTest::newRow("tingzi") << QStringLiteral("tingzi")
                            << QStringLiteral("say VPN服务处于停止状态，不需要再次停止！");
    QTest::newRow("chaxun") << QStringLiteral("chaxun")
                            << QStringLiteral("say VPN服务处于停止状态！");
    QTest::newRow("beiyong") << QStringLiteral("beiyong") << QStringLiteral("open form_weihu");
    QTest::newRow("hardbind") << QStringLiteral("hardbind") << QStringLiteral("open form_hard");
    QTest::newRow("kaiji") << QStringLiteral("kaiji") << QStringLiteral("open form_kaiji");
    QTest::newRow("gywm") << QStringLiteral("gywm") << QStringLiteral("open form_about");
}

void TestMainWindow::menuDispatch() {
    QFETCH(QString, action);
    QFETCH(QString, effect);
    Console c;
    QVERIFY2(c.action(action), qPrintable(action));
    // trigger() runs the action without opening its menu.
    c.action(action)->trigger();
    QCOMPARE(effects(c), effect);
}

void TestMainWindow::toolbarDispatch_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("effect");
    QTest::newRow("start") << QStringLiteral("启动")
                           << QStringLiteral("start, say VPN服务启动成功！, reset");
    QTest::newRow("stop") << QStringLiteral("停止")
                          << QStringLiteral("say VPN服务处于停止状态，不需要再次停止！");
    QTest::newRow("config") << QStringLiteral("配置") << QStringLiteral("open form_cansu");
    QTest::newRow("about") << QStringLiteral("关于") << QStringLiteral("open form_about");
    // Help shows nothing in effects(); the help file it opens is counted from rig.desktop instead.
    QTest::newRow("help") << QStringLiteral("帮助") << QString();
}

void TestMainWindow::toolbarDispatch() {
    QFETCH(QString, key);
    QFETCH(QString, effect);
    Console c;
    QVERIFY2(c.action(key), qPrintable(key));
    c.action(key)->trigger();
    QCOMPARE(effects(c), effect);
    // Of these keys, only 帮助 records a help file.
    QCOMPARE(c.rig.desktop.helpOpened.size(), size_t(key == QStringLiteral("帮助") ? 1 : 0));
}

void TestMainWindow::dialogsOpenOnceAndComeToTheFront() {
    Console c;
    // cansuo and the toolbar's 配置 both ask for form_cansu. The second request reuses the open
    // dialog, so the factory ran once.
    c.action(QStringLiteral("cansuo"))->trigger();
    c.action(QStringLiteral("配置"))->trigger();
    QCOMPARE(c.opened, QStringList{QStringLiteral("form_cansu")});
    QWidget* dialog = c.window->openedDialog(QStringLiteral("form_cansu"));
    // The window keeps the dialog it made and shows it.
    QVERIFY(dialog && dialog->isVisible());
    dialog->close();
    // Polled, since the window may let go of a closed dialog only once the event loop runs.
    QTRY_VERIFY(!c.window->openedDialog(QStringLiteral("form_cansu")));
    c.action(QStringLiteral("cansuo"))->trigger();  // a closed dialog is made afresh
    QCOMPARE(c.opened.size(), 2);
}

// In a long session the grid shows the log's newest lines: the latest one
// is in the last row, and the window slides as the log grows.
void TestMainWindow::aLongLogShowsItsNewestLines() {
    // Count 0 keeps the log timer off, so refreshLog is called by hand.
    Console c;
    QDir().mkpath(c.rig.path(QStringLiteral("/log")));
    const QString log = c.rig.path(QStringLiteral("/log/config.log"));
    // Three undated lines, then 12000 dated entries: 12003 lines in all.
    QByteArray bytes = "h1\r\nh2\r\nh3\r\n";
    for (int i = 1; i <= 12000; ++i)
        bytes += "Thu Dec 10 12:34:56 2020 entry " + QByteArray::number(i) + "\r\n";
    testing::writeBytes(log, bytes);
    c.window->refreshLog();
    LogModel* model = c.window->logModel();
    // Row 9999, the last, holds entry 12000 and row 1 holds entry 2002: 12000 − 2002 + 1 = 9999.
    // So the grid shows the newest 9999 lines, and the three undated ones at the start fall out.
    // The date prefix is dropped and the message keeps one leading space.
    QCOMPARE(model->cell(9999, 3), QStringLiteral(" entry 12000"));
    QCOMPARE(model->cell(1, 3), QStringLiteral(" entry 2002"));
    QFile grow(log);
    QVERIFY(grow.open(QIODevice::Append));
    // The appended bytes are not UTF-8; the refresh must read them back as the Chinese text
    // compared below.
    grow.write("Thu Dec 10 12:35:00 2020 VPN\xc1\xac\xbd\xd3\xb3\xc9\xb9\xa6\xa1\xa3\r\n");
    grow.close();
    c.window->refreshLog();
    QCOMPARE(model->cell(9999, 3), QStringLiteral(" VPN连接成功。"));
    // One new line moves the window by one: row 1 is now entry 2003, and row 9999 is the new line.
    QCOMPARE(model->cell(1, 3), QStringLiteral(" entry 2003"));
}

void TestMainWindow::latestLogLeavesOnlyTheHeader() {
    Console c;
    // Calls the slot directly, without a click. Row 0 keeps the header and the data rows are
    // emptied.
    c.window->onNodeClick(c.node(QStringLiteral("最新日志")));
    LogModel* model = c.window->logModel();
    QCOMPARE(model->cell(0, 0), QStringLiteral("类别"));
    QCOMPARE(model->cell(1, 0), QString());
    QCOMPARE(model->cell(2, 3), QString());
}

void TestMainWindow::helpOpensTheHelpFileOrSaysItIsMissing() {
    Console c;
    // With the rig's default desktop result, the help file under installDir is opened and no
    // message is shown.
    c.window->openHelp();
    QCOMPARE(c.rig.desktop.helpOpened.back(),
             c.rig.installDir + QStringLiteral("/help/index.html"));
    QVERIFY(c.rig.messages.shown.empty());
    // Makes the next open report failure, which the window turns into exactly one message naming
    // the missing file.
    c.rig.desktop.helpResult = false;
    c.window->openHelp();
    QCOMPARE(c.rig.messages.shown.size(), size_t(1));
    QVERIFY(c.rig.messages.shown[0].text.contains(QStringLiteral("help/index.html")));
}

// The maximized row's 28800 × 15750 for 1920 × 1050 pixels is 15 units per pixel in both
// directions.
void TestMainWindow::layoutNumbers_data() {
    QTest::addColumn<WindowState>("state");
    QTest::addColumn<int>("W");
    QTest::addColumn<int>("H");
    // The expected panel widths are 20, 20, 30 and 30 percent of W, rounded. For example, 0.3 ×
    // 14715 = 4414.5 gives 4415, so the normal row's panels sum to 14716, one over W, while the
    // maximized row's sum to exactly 28800.
    QTest::addColumn<QList<int>>("numbers");  // tree w,h grid w,h picture w,top, col 3, panels
    QTest::newRow("normal") << WindowState::Normal << 14715 << 9735
                            << QList<int>{3495, 8295, 10935, 8295, 14715, 8880,
                                          8000, 2943, 2943,  4415, 4415};
    // 1920 x 1050 pixels maximized.
    QTest::newRow("maximized") << WindowState::Maximized << 28800 << 15750
                               << QList<int>{6624,  13635, 23028, 13635, 28800, 14085,
                                             19528, 5760,  5760,  8640,  8640};
}

void TestMainWindow::layoutNumbers() {
    QFETCH(WindowState, state);
    QFETCH(int, W);
    QFETCH(int, H);
    QFETCH(QList<int>, numbers);
    // 420 and 495 stay the same in both rows and in the minimized call.
    const LayoutPlan p = computeLayout(state, W, H, 420, 495);
    QCOMPARE((QList<int>{p.treeWidth, p.treeHeight, p.gridWidth, p.gridHeight, p.pictureWidth,
                         p.pictureTop, p.columnWidths[3], p.panelWidths[0], p.panelWidths[1],
                         p.panelWidths[2], p.panelWidths[3]}),
             numbers);
    // The first three columns keep 600, 1500 and 900 in both states; only column 3 follows the
    // grid width.
    QCOMPARE((QList<int>{p.columnWidths[0], p.columnWidths[1], p.columnWidths[2]}),
             (QList<int>{600, 1500, 900}));
    QVERIFY(!p.toTray);
    // Minimized, with the same sizes, the plan asks for the tray.
    QVERIFY(computeLayout(WindowState::Minimized, W, H, 420, 495).toTray);
}

using Widths = std::array<int, 4>;

void TestMainWindow::panelsWidenForTheirText_data() {
    QTest::addColumn<Widths>("widths");
    QTest::addColumn<Widths>("needs");
    QTest::addColumn<Widths>("shown");
    QTest::newRow("every text fits: the design's")
        << Widths{192, 192, 290, 290} << Widths{112, 192, 254, 154} << Widths{192, 192, 290, 290};
    // Panel 2 needs 26 more and panel 3 needs 2 more, so the last panel gives 28 (252 → 224) and
    // is still above its need of 154.
    QTest::newRow("panel 2 too narrow: room from the last")
        << Widths{166, 166, 252, 252} << Widths{112, 192, 254, 154} << Widths{166, 192, 254, 224};
    // Panels 2 and 3 are short by 42 and 24, 66 in all. The last panel gives its spare 36 (190 →
    // 154) and the first gives the other 30 (170 → 140).
    QTest::newRow("room from more than one")
        << Widths{170, 150, 230, 190} << Widths{112, 192, 254, 154} << Widths{140, 192, 254, 154};
    // The needs sum to 712 but the panels only to 664, so nothing fits and the design's widths
    // stay.
    QTest::newRow("too narrow for every text: the design's")
        << Widths{132, 132, 200, 200} << Widths{112, 192, 254, 154} << Widths{132, 132, 200, 200};
}

void TestMainWindow::panelsWidenForTheirText() {
    QFETCH(Widths, widths);
    QFETCH(Widths, needs);
    QFETCH(Widths, shown);
    QCOMPARE(fitPanelWidths(widths, needs), shown);
    int before = 0, after = 0;
    for (size_t i = 0; i < 4; ++i) before += widths[i], after += shown[i];
    // The rows keep their totals of 964, 836, 740 and 664.
    QCOMPARE(after, before);  // the status bar's width is the design's
}

void TestMainWindow::minimizingGoesToTheTrayAndBack() {
    Console c;
    // Maximized first, so the restore can show that the window returns in neither state.
    c.window->showMaximized();
    c.window->showMinimized();
    // Polled, since going to the tray follows the state change rather than the showMinimized call
    // itself.
    QTRY_VERIFY(c.rig.tray->inTray());
    QVERIFY(!c.window->isVisible());
    c.rig.tray->restore();
    QVERIFY(c.window->isVisible());
    QVERIFY(!(c.window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)));
    QVERIFY(!c.rig.tray->inTray());
    // 10935 is the normal grid width from layoutNumbers, so the restored window is laid out as
    // normal, not maximized.
    QTRY_COMPARE(c.window->lastLayout().gridWidth, 10935);
}

void TestMainWindow::withoutATrayTheWindowStaysMinimized() {
    Console c;
    c.rig.tray->availableFlag = false;
    c.window->show();
    c.window->showMinimized();
    // A fixed wait: the test proves that something did not happen, so there is nothing to poll
    // for.
    QTest::qWait(50);
    QVERIFY(c.window->isVisible());
    QVERIFY(!c.rig.tray->inTray());
}

// The tray icon's menu: the same operations, with the same steps and
// messages, as the menu bar's entries.
void TestMainWindow::theTrayMenuRunsTheMenusOperations() {
    Console c;
    testing::RecordingTray& tray = *c.rig.tray;
    QStringList texts;
    // The tray menu's entries in order: show main window, start VPN, stop VPN, exit.
    for (const auto& entry : tray.menu) texts << entry.text;
    QCOMPARE(texts, (QStringList{QStringLiteral("显示主窗口"), QStringLiteral("启动VPN"),
                                 QStringLiteral("停止VPN"), QStringLiteral("退出")}));

    c.window->showMaximized();
    c.window->showMinimized();
    // The menu is used while the window is in the tray.
    QTRY_VERIFY(tray.inTray());
    QVERIFY(tray.choose(QStringLiteral("启动VPN")));
    // Count is still 0, so start runs the start command and panel 2 turns to running.
    QCOMPARE(c.rig.processes.started.back().arguments, QStringList{QStringLiteral("-start")});
    QCOMPARE(c.rig.messages.shown.back().text, QStringLiteral("VPN服务启动成功！"));
    QCOMPARE(c.panel(2), QStringLiteral("VPN服务：正在运行中..."));
    QCOMPARE(c.window->logInterval(), 5000);  // the menu's start, not the tree's

    // Made running first, so stop sends -stop and reports success instead of saying the service is
    // already stopped.
    c.rig.processes.count = 1;
    QVERIFY(tray.choose(QStringLiteral("停止VPN")));
    QCOMPARE(c.rig.processes.started.back().arguments, QStringList{QStringLiteral("-stop")});
    QCOMPARE(c.rig.messages.shown.back().text, QStringLiteral("VPN服务停止成功！！！"));
    QCOMPARE(c.panel(2), QStringLiteral("VPN服务：处于停止状态..."));

    QVERIFY(tray.choose(QStringLiteral("显示主窗口")));
    QVERIFY(c.window->isVisible());
    QVERIFY(!tray.inTray());

    // 退出 ends the program as the menu's 退出 does.
    QTimer::singleShot(0, [&] { QVERIFY(tray.choose(QStringLiteral("退出"))); });
    QEventLoop loop;
    QCOMPARE(loop.exec(), 0);
}

// Month and day are padded to two digits, as are minutes and seconds; the hour is not.
void TestMainWindow::dateTexts_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("dateShown");
    QTest::addColumn<QString>("timeShown");
    QTest::newRow("padded") << QDate(2020, 5, 7) << QTime(9, 5, 7)
                            << QStringLiteral("2020年05月07日") << QStringLiteral("9:05:07");
    QTest::newRow("two digits") << QDate(2021, 12, 31) << QTime(23, 59, 0)
                                << QStringLiteral("2021年12月31日") << QStringLiteral("23:59:00");
    QTest::newRow("midnight") << QDate(2000, 1, 1) << QTime(0, 0, 1)
                              << QStringLiteral("2000年01月01日") << QStringLiteral("0:00:01");
}

void TestMainWindow::dateTexts() {
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(QString, dateShown);
    QFETCH(QString, timeShown);
    QCOMPARE(dateText(date), dateShown);
    QCOMPARE(timeText(time), timeShown);
}

// QTEST_MAIN supplies main() with an application object. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
