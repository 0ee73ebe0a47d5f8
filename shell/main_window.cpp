/*
 * Builds and drives the console's main window. The constructor creates the tree, log grid, timers,
 * menus, toolbar, status bar and tray, and startUp() then fills the tree, writes the start-up rows
 * and starts the once-a-second engine watch. Each tree click, menu or tray entry and toolbar
 * button is looked up by key in the entry table. run() then dispatches it to a dialog, to an
 * engine operation through ServiceControl, or to a log action. watchEngine() and the EngineHost
 * callbacks keep panel 2, the TunnelStatus and the log refresh timer in step with whether the
 * engine process runs. Layout sizes come from computeLayout() in twips and are turned into pixels
 * by px().
 */
#include "shell/main_window.h"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QWindowStateChangeEvent>

#include "connection/credentials.h"
#include "connection/import_dialog.h"
#include "engine/engine.h"
#include "platform/forms.h"
#include "platform/pictures.h"
#include "platform/textfile.h"
#include "shell/commands.h"
#include "shell/date_text.h"
#include "shell/guard_items.h"
#include "shell/log_model.h"
#include "shell/log_pane.h"
#include "shell/tunnel_status.h"
#include "shell/tunnel_texts.h"

namespace shell {

namespace {

// Item data role under which each tree node keeps its entry key; onNodeClick() reads it back to
// find the entry to run.
constexpr int kKeyRole = Qt::UserRole + 1;

// Integer division truncates, so a twip count below kTwipsPerPixel gives 0 pixels.
int px(int twips) { return twips / kTwipsPerPixel; }

}  // namespace

MainWindow::MainWindow(editions::ConsoleContext& context) : context_(context) {
    setObjectName(QStringLiteral("form_zuye"));
    setWindowTitle(context_.profile.main_caption.toString());
    setWindowIcon(platform::applicationIcon());
    resize(px(14715), px(9735));

    // Panes come first because buildStatusBar() and applyLayout() rely on the widgets they create;
    // the timers are only connected here and do nothing until startUp() starts them.
    buildPanes();
    buildTimers();
    buildMenus();
    buildToolbar();
    buildStatusBar();

    // The tray must exist before buildTrayMenu() and buildTunnelStatus(), both of which use tray_.
    tray_ = context_.services.makeTray();
    tray_->onRestore([this] { restoreFromTray(); });
    buildTrayMenu();

    control_ = std::make_unique<engine::ServiceControl>(context_.profile, context_.installDir,
                                                        context_.services, *this);
    // Built last because TunnelStatus paints into panels_[1] and the tray, so buildStatusBar() and
    // makeTray() must already have run.
    buildTunnelStatus();
}

// The tray icon's menu runs what the menu bar's entries of the same text run.
void MainWindow::buildTrayMenu() {
    // The entry is looked up by key at click time, so a tray item runs exactly what run() does for
    // the menu entry with that key; a key with no menu entry does nothing.
    auto menuEntry = [this](const char* name, const char16_t* text, const char16_t* key) {
        return platform::TrayEntry{
            QString::fromLatin1(name), QString::fromUtf16(text), [this, key] {
                if (const Entry* entry = findEntry(Source::Menu, QStringView(key))) run(*entry);
            }};
    };
    // The show item skips the entry table and restores the window directly.
    tray_->setMenu(
        {{QStringLiteral("tray_show"), QStringLiteral("显示主窗口"), [this] { restoreFromTray(); }},
         menuEntry("tray_start", u"启动VPN", u"start"),
         menuEntry("tray_stop", u"停止VPN", u"tingzi"),
         menuEntry("tray_quit", u"退出", u"tuicu")});
}

// The client area: the tree, the log grid and the strip below them.
void MainWindow::buildPanes() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("client_area"));
    setCentralWidget(central);

    tree_ = new QTreeWidget(central);
    tree_->setObjectName(QStringLiteral("TreeView1"));
    tree_->setFont(platform::songti(10.5));
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setIconSize(QSize(16, 16));
    connect(tree_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { onNodeClick(item); });

    model_ = new LogModel(this);
    // A long session's log: the grid shows its newest lines, so that the
    // latest (a reconnection, "VPN连接成功") is always there.
    model_->setWindow(LogModel::Window::Newest);
    // The pane reads the engine's log file at the install directory; grid_ is its table, kept so
    // that applyLayout() can set the column widths.
    logPane_ = new LogPane(*model_, context_.services,
                           engine::installFile(context_.installDir, contract::kLogFile), central);
    grid_ = logPane_->grid();
    tree_->setAccessibleName(QStringLiteral("导航"));
    // Enter on a node does what a click does.
    tree_->installEventFilter(this);

    picture_ = new QWidget(central);
    picture_->setObjectName(QStringLiteral("Picture1"));
}

// The log's refresh timer and the engine's watch, checked every second.
void MainWindow::buildTimers() {
    // timer_ is created stopped; only setLogInterval() starts or stops it.
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("Timer1"));
    connect(timer_, &QTimer::timeout, this, &MainWindow::refreshLog);
    // engineWatch_ is started at the end of startUp(), not here.
    engineWatch_ = new QTimer(this);
    engineWatch_->setInterval(1000);
    connect(engineWatch_, &QTimer::timeout, this, &MainWindow::watchEngine);
}

// The tunnel's state in panel 2 and the tray; a one-time password prompt
// when the engine asks for one.
void MainWindow::buildTunnelStatus() {
    tunnel_ =
        new TunnelStatus(engine::installFile(context_.installDir, contract::kManagementSocket),
                         *panels_[1], *tray_, this);
    tunnel_->setSessionFiles(engine::installFile(context_.installDir, contract::kConfigFile),
                             engine::installFile(context_.installDir, contract::kLogFile));
    tunnel_->setGuardRecord(engine::installFile(context_.installDir, contract::kGuardRecord));
    tunnel_->setAccountDialog(connection::engineAccountDialog(context_.profile));
    connect(tunnel_, &TunnelStatus::accountWanted, this,
            [this] { openDialog(editions::Window::OneTimePassword); });
}

// The tunnel status paints on the tray, which goes before the window's children.
MainWindow::~MainWindow() { delete tunnel_; }

void MainWindow::buildTree() {
    // Nodes refer to their parent by position, so the test tool nodes, which
    // not every edition has, come last.
    std::vector<QTreeWidgetItem*> items;
    for (const TreeNode& node : kTreeNodes) {
        // break, not continue: the first test tool node ends the loop, which is correct only
        // because all test tool nodes come last.
        if (node.testTool && !context_.profile.test_tool_nodes) break;
        // node.parent is 1-based into the items made so far and is 0 for a top-level node; for
        // example, parent 2 attaches to items[1], the second node created.
        auto* item = node.parent == 0
                         ? new QTreeWidgetItem(tree_)
                         : new QTreeWidgetItem(items[static_cast<size_t>(node.parent - 1)]);
        item->setText(0, node.text.toString());
        item->setData(0, kKeyRole, node.key.toString());
        item->setIcon(0, platform::treeImage(node.image));
        items.push_back(item);
    }
    // Expansion is set once every node exists. Index i matches kTreeNodes[i] because items can
    // only stop short at the end.
    for (size_t i = 0; i < items.size(); ++i)
        if (kTreeNodes[i].expanded) items[i]->setExpanded(true);
}

void MainWindow::buildMenus() {
    struct MenuTitle {
        const char16_t* name;
        const char16_t* text;
    };
    static constexpr MenuTitle kMenus[] = {
        {u"xitong", u"系统设置"}, {u"vpncz", u"VPN操作"}, {u"gaoji", u"高级设置"}};
    // Keys are views of the static char16_t arrays in kMenus, so they stay valid for the program's
    // life.
    std::map<QStringView, QMenu*> menus;
    for (const MenuTitle& title : kMenus) {
        auto* menu = menuBar()->addMenu(QString::fromUtf16(title.text));
        menu->setObjectName(QString::fromUtf16(title.name));
        menus[QStringView(title.name)] = menu;
    }
    const bool maintenance =
        context_.profile.advanced_entry == editions::AdvancedEntry::Maintenance;
    for (const Entry& entry : kEntries) {
        if (entry.source != Source::Menu) continue;
        QString text = entry.text.toString();
        // The advanced entry's label depends on the edition, matching the dialog run() opens for
        // Command::OpenAdvanced.
        if (entry.command == Command::OpenAdvanced)
            text = maintenance ? QStringLiteral("高级维护") : QStringLiteral("备用寻址");
        // An entry with an empty menu name goes straight onto the menu bar. An unknown menu name
        // makes std::map::at throw std::out_of_range.
        QAction* action = entry.menu.isEmpty() ? menuBar()->addAction(text)
                                               : menus.at(entry.menu)->addAction(text);
        action->setObjectName(entry.name.toString());
        // Only the guard choice entries are checkable; GuardItems sets their checked state.
        action->setCheckable(entry.command == Command::ChooseGuard);
        if (!entry.tip.isEmpty()) {
            action->setToolTip(entry.tip.toString());
            menus.at(entry.menu)->setToolTipsVisible(true);
        }
    }
    // A single connection serves the whole menu bar; onMenu() finds the entry by the triggered
    // action's object name.
    connect(menuBar(), &QMenuBar::triggered, this, &MainWindow::onMenu);
    buildGuardItems(*menus.at(QStringView(u"gaoji")));
}

// The leak guard's items show the choice file at start and again whenever
// their menu opens.
void MainWindow::buildGuardItems(QMenu& menu) {
    // Both actions must be among the entries just added to this menu, because they are
    // dereferenced below.
    auto* guard = menu.findChild<QAction*>(QStringLiteral("leak_guard"));
    auto* lan = menu.findChild<QAction*>(QStringLiteral("leak_guard_lan"));
    guard_ = std::make_unique<GuardItems>(*guard, *lan, context_.installDir,
                                          context_.services.messages, *this);
    guard_->show();
    // The choice file is read again each time the menu opens, so a change made outside the console
    // shows up.
    connect(&menu, &QMenu::aboutToShow, this, [this] { guard_->show(); });
}

void MainWindow::buildToolbar() {
    toolbar_ = addToolBar(QStringLiteral("Toolbar1"));
    toolbar_->setObjectName(QStringLiteral("Toolbar1"));
    toolbar_->setMovable(false);
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (const Entry& entry : kEntries) {
        if (entry.source != Source::Toolbar) continue;
        const QString key = entry.name.toString();
        // The action's text is its key, which is also the object name that onToolbar() looks up.
        auto* action = toolbar_->addAction(platform::toolbarImage(entry.image), key);
        action->setObjectName(key);
        action->setToolTip(entry.tip.toString());
        // Only the start button has a tooltip; the others keep their key as
        // accessible name but show no tip.
        if (entry.tip.isEmpty()) toolbar_->widgetForAction(action)->installEventFilter(this);
    }
    // As with the menu bar, one connection dispatches every toolbar action through onToolbar().
    connect(toolbar_, &QToolBar::actionTriggered, this, &MainWindow::onToolbar);
}

void MainWindow::buildStatusBar() {
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->setSizeGripEnabled(false);
    const QString texts[4] = {context_.profile.status_product_text.toString(),
                              QStringLiteral("版本号：") + editions::kVersionText.toString(),
                              context_.profile.rights_notice.toString(),
                              context_.profile.status_hotline_label.toString() +
                                  context_.profile.hotline_number.toString()};
    // Panel i is named Panel(i+1), so panels_[1] is Panel2, the engine state panel that
    // TunnelStatus also writes.
    for (int i = 0; i < 4; ++i) {
        panels_[i] = new QLabel(texts[i], statusBar());
        panels_[i]->setObjectName(QStringLiteral("Panel%1").arg(i + 1));
        panels_[i]->setFrameShape(QFrame::StyledPanel);
        panels_[i]->setFrameShadow(QFrame::Sunken);
        statusBar()->addWidget(panels_[i]);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Two kinds of object are watched. For the tree, Return or Enter runs the current node as a
    // click would and is consumed. For toolbar buttons without a tip, every ToolTip event is
    // swallowed. Everything else passes on.
    if (watched == tree_) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // currentItem() may be null, which onNodeClick() ignores.
                onNodeClick(tree_->currentItem());
                return true;
            }
        }
        return QMainWindow::eventFilter(watched, event);
    }
    if (event->type() == QEvent::ToolTip) return true;
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::startUp() {
    // Each step stands alone; none of them can stop the next one.
    context_.helpFile = engine::installFile(context_.installDir, engine::kHelpFile);
    buildTree();
    writeStartupRows();
    noteConfiguration();
    setWindowState(windowState() | Qt::WindowMaximized);
    applyLayout();
    // What the log says from before this console started is no news.
    refusalCheckedAt_ = logMark();
    const auto running = engine::engineRunning(context_.services.processes);
    // value_or(true) means that when the process query fails, the engine is taken as running: the
    // log refreshes every 5 s and no refusal is checked.
    if (running.value_or(true)) {
        setEngineStateText(true);
        setLogInterval(5000);
    } else {
        setEngineStateText(false);
        setLogInterval(0);
        // The refusal check runs only when the engine is found stopped. Since refusalCheckedAt_
        // was just set, any refusal found is shown but not reported as news.
        checkLoginRefused();
    }
    engineWatch_->start();
}

void MainWindow::watchEngine() {
    noteConfiguration();
    tunnel_->checkGuard();
    const auto running = engine::engineRunning(context_.services.processes);
    if (!running || *running == engineShownRunning_) return;  // a failed query changes nothing
    if (*running) {
        setEngineStateText(true);
        // An engine found running that was started elsewhere turns the log refresh on only if it
        // was off; an interval that is already running is kept.
        if (interval_ <= 0) setLogInterval(5000);
        return;
    }
    // showEngineText(), not setEngineStateText(): the tunnel hears engineEnded() rather than
    // engineStopped(), because the engine ended without the operator's stop.
    showEngineText(false);
    tunnel_->engineEnded();
    refreshLog();  // the service's last words
    checkLoginRefused();
}

// openvpn is gone before the console hears of a refused account; the
// service's log says why it ended. Another install's service that comes and
// goes leaves this log as it was: the refusal in it is no news then.
void MainWindow::checkLoginRefused() {
    // Only the last 64 KiB (65536 bytes) are read. For example, a 100000-byte log is read from
    // offset 34464, and a smaller log is read from 0.
    constexpr qint64 kTail = qint64{64} * 1024;
    const LogMark mark = logMark();
    const bool news = mark != refusalCheckedAt_;
    // The mark is stored before the file is opened, so an unreadable log still counts as looked
    // at.
    refusalCheckedAt_ = mark;
    QFile log(engine::installFile(context_.installDir, contract::kLogFile));
    if (!log.open(QIODevice::ReadOnly)) return;
    log.seek(std::max<qint64>(0, log.size() - kTail));
    if (loginRefusedInLastRun(platform::decodeAnsi(log.read(kTail)))) tunnel_->loginRefused(news);
}

MainWindow::LogMark MainWindow::logMark() const {
    struct stat status {};
    const QByteArray path =
        QFile::encodeName(engine::installFile(context_.installDir, contract::kLogFile));
    // A failed stat gives the default mark, with size -1 for no log; two failures compare equal,
    // so a missing log is never news.
    if (::stat(path.constData(), &status) != 0) return {};
    // The modification time is folded into nanoseconds (seconds × 1e9 + nanoseconds), so a rewrite
    // within the same second still changes the mark.
    return {status.st_ino, status.st_size,
            qint64{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
}

void MainWindow::noteConfiguration() {
    const bool saved =
        QFileInfo::exists(engine::installFile(context_.installDir, contract::kConfigFile));
    // An empty optional never equals a bool, so the first look always goes on past this line.
    if (configurationSaved_ == saved) return;
    // first is true only at the first look, when the optional is still empty.
    const bool first = !configurationSaved_;
    configurationSaved_ = saved;
    const QString advice = noConfigurationText();
    // While no configuration is saved, the tunnel's tooltip carries the advice; once one is saved,
    // the advice is cleared.
    tunnel_->setAdvice(saved ? QString() : advice);
    constexpr int kRow = 3;  // below the start-up rows
    const QString shown = u' ' + advice;
    // The row is written only when the configuration is missing at the very first look; a
    // configuration that disappears later only sets the tooltip.
    if (!saved && first) {
        model_->setCell(kRow, 0, QStringLiteral("提示"));
        model_->setCell(kRow, 1, dateText());
        model_->setCell(kRow, 2, timeText());
        model_->setCell(kRow, 3, shown);
    } else if (saved && model_->cell(kRow, 3) == shown) {
        for (int column = 0; column < 4; ++column) model_->setCell(kRow, column, QString());
    }
}

void MainWindow::engineStopRequested() {
    // With panel 2 marked stopped, watchEngine() finds nothing changed once the engine exits. An
    // operator's stop therefore skips engineEnded(), the final refresh and the refusal check.
    engineShownRunning_ = false;
    tunnel_->engineStopped();
}

void MainWindow::writeStartupRows() {
    // After the reset, rows 1 and 2 are written, and noteConfiguration() puts its row 3 below
    // them.
    model_->reset();
    const QString texts[2] = {QStringLiteral(" 成功加载VPN配置信息"),
                              QStringLiteral(" 等候VPN运行信息")};
    for (int row = 1; row <= 2; ++row) {
        model_->setCell(row, 0, QStringLiteral("提示"));
        model_->setCell(row, 1, dateText());
        model_->setCell(row, 2, timeText());
        model_->setCell(row, 3, texts[row - 1]);
    }
}

void MainWindow::setDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }

QWidget* MainWindow::openedDialog(editions::Window window) const {
    // Without a registry from setDialogs(), no dialog is ever found or opened.
    return dialogs_ ? dialogs_->opened(window) : nullptr;
}

QWidget* MainWindow::openedDialog(const QString& objectName) const {
    const auto window = editions::windowNamed(objectName);
    return window ? openedDialog(*window) : nullptr;
}

void MainWindow::openDialog(editions::Window window) {
    if (dialogs_) dialogs_->open(window, this);
}

void MainWindow::importProfile(const QString& path) {
    QString profile = path;
    // An empty path asks for a file. Having no file dialog service, or a cancelled choice, ends
    // the import without opening anything.
    if (profile.isEmpty()) {
        platform::FileDialogs* files = context_.services.fileDialogs;
        if (!files) return;
        const auto chosen =
            files->openFileName(this, QStringLiteral("导入配置文件"), QDir::homePath(),
                                QStringLiteral("OpenVPN 配置文件 (*.ovpn *.conf);;所有文件 (*)"));
        if (!chosen) return;
        profile = *chosen;
    }
    openDialog(editions::Window::ImportProfile);
    // One import at a time: a new profile takes the place of the open one.
    if (auto* dialog =
            qobject_cast<connection::ImportDialog*>(openedDialog(editions::Window::ImportProfile)))
        dialog->load(profile);
}

void MainWindow::run(const Entry& entry) {
    // Any source that is neither the tree nor the menu is reported as the toolbar.
    const engine::Trigger trigger = entry.source == Source::Tree   ? engine::Trigger::Tree
                                    : entry.source == Source::Menu ? engine::Trigger::Menu
                                                                   : engine::Trigger::Toolbar;
    switch (entry.command) {
        case Command::Nothing:
            break;
        case Command::OpenWindow:
            openDialog(entry.window);
            break;
        case Command::OpenAdvanced:
            openDialog(context_.profile.advanced_entry == editions::AdvancedEntry::Maintenance
                           ? editions::Window::Maintenance
                           : editions::Window::DirectoryAddress);
            break;
        case Command::StartEngine:
            // startAttempted() is told only when panel 2 shows the engine stopped; the start
            // request is sent in either case.
            if (!engineShownRunning_) tunnel_->startAttempted();
            control_->startEngine(trigger);
            break;
        case Command::StopEngine:
            if (guardHoldsWithoutEngine())
                liftGuard();
            else
                control_->stopEngine(trigger);
            break;
        case Command::QueryEngine:
            control_->queryEngine();
            break;
        case Command::ResetLog:
            resetLogGrid();
            break;
        case Command::OpenHelp:
            openHelp();
            break;
        case Command::ImportProfile:
            importProfile();
            break;
        case Command::ChooseGuard:
            (void)guard_->apply();
            break;
        case Command::Quit:
            terminate();
            break;
    }
}

bool MainWindow::guardHoldsWithoutEngine() {
    // The guard state is refreshed before it is read.
    tunnel_->checkGuard();
    // A failed query is no engine to stop the usual way either.
    return tunnel_->guardHolds() &&
           !engine::engineRunning(context_.services.processes).value_or(false);
}

// A guard left behind by a service that ended (or was killed) is lifted by
// the service's stop, which the console would otherwise not run for an
// engine it finds stopped.
void MainWindow::liftGuard() {
    const platform::Command command = engine::stopCommand(context_.profile, context_.installDir);
    const QString title = QStringLiteral("提示");
    // If the stop command cannot be started, the message names its program, and panel 2 and the
    // refresh timer stay as they were.
    if (!context_.services.processes.start(command)) {
        platform::inform(context_.services.messages, this,
                         QStringLiteral("VPN服务停止失败：无法运行 %1").arg(command.program),
                         title);
        return;
    }
    setEngineStateText(false);
    // The log refreshes every 3 s so that the stop command's output shows up; watchEngine() keeps
    // this interval if the engine is later found running.
    setLogInterval(3000);
    platform::inform(context_.services.messages, this,
                     QStringLiteral("已停止VPN：断网保护解除后，本机网络恢复正常。"), title);
}

void MainWindow::onNodeClick(QTreeWidgetItem* item) {
    if (!item) return;
    // An unknown key, or a node whose key is not in the table, does nothing.
    if (const Entry* entry = findEntry(Source::Tree, item->data(0, kKeyRole).toString()))
        run(*entry);
}

void MainWindow::onMenu(QAction* action) {
    if (!action) return;
    if (const Entry* entry = findEntry(Source::Menu, action->objectName())) run(*entry);
}

void MainWindow::onToolbar(QAction* action) {
    if (!action) return;
    if (const Entry* entry = findEntry(Source::Toolbar, action->objectName())) run(*entry);
}

void MainWindow::openHelp(const QString& windowName) {
    QString path = context_.helpFile;
    // For a window named "form_xyz", "xyz.html" in the help file's directory is used if it exists.
    // The main window's own name, and names without the prefix, get the main help file.
    if (windowName.startsWith(QStringLiteral("form_")) && windowName != objectName()) {
        const QString page =
            QFileInfo(path).dir().filePath(windowName.mid(5) + QStringLiteral(".html"));
        if (QFileInfo::exists(page)) path = page;
    }
    if (!context_.services.desktop.openHelp(this, path))
        context_.services.messages.show(this, QStringLiteral("找不到帮助文件：%1").arg(path),
                                        QStringLiteral("提示"), platform::MessageIcon::Information);
}

void MainWindow::refreshLog() {
    model_->refreshFrom(engine::installFile(context_.installDir, contract::kLogFile),
                        context_.profile.month_names);
}

// Ends the event loop with exit code 0, whatever windows are open.
void MainWindow::terminate() { QCoreApplication::exit(0); }

void MainWindow::resetLogGrid() { model_->reset(); }

void MainWindow::showEngineText(bool running) {
    panels_[1]->setText(running ? QStringLiteral("VPN服务：正在运行中...")
                                : QStringLiteral("VPN服务：处于停止状态..."));
    // Kept in step with the text, so that watchEngine() compares the query against what is on
    // screen.
    engineShownRunning_ = running;
}

void MainWindow::setEngineStateText(bool running) {
    showEngineText(running);
    // Unlike showEngineText(), this also tells the tunnel of the start or stop.
    running ? tunnel_->engineStarted() : tunnel_->engineStopped();
}

void MainWindow::setLogInterval(int milliseconds) {
    // 0 means no refresh (a Qt timer of 0 ms would fire continuously).
    interval_ = milliseconds;
    if (milliseconds <= 0)
        timer_->stop();
    else
        timer_->start(milliseconds);
}

void MainWindow::setBusy(bool busy) {
    if (busy) {
        // A nesting counter: the busy cursor is set on the first busy call and restored when the
        // last one ends. A surplus false call is ignored.
        if (busy_++ == 0) QApplication::setOverrideCursor(Qt::BusyCursor);
    } else if (busy_ > 0 && --busy_ == 0) {
        QApplication::restoreOverrideCursor();
    }
}

WindowState MainWindow::currentState() const {
    // Minimized is checked first, because a window can be both minimized and maximized.
    if (windowState() & Qt::WindowMinimized) return WindowState::Minimized;
    if (windowState() & Qt::WindowMaximized) return WindowState::Maximized;
    return WindowState::Normal;
}

void MainWindow::applyLayout() {
    const QRect frame = frameGeometry();
    // The plan works in twips, so the frame's pixel size is scaled up here and each result is
    // scaled back with px().
    const int W = frame.width() * kTwipsPerPixel;
    const int H = frame.height() * kTwipsPerPixel;
    const int T = 420;
    const int P = 495;
    const LayoutPlan plan = computeLayout(currentState(), W, H, T, P);
    lastPlan_ = plan;
    // lastPlan_ already holds this plan, even when the window ends up not going to the tray.
    if (plan.toTray) {
        // Only where a tray exists: otherwise the window could not come back.
        if (tray_->available()) {
            tray_->setInTray(true);
            hide();
        }
        return;
    }
    // The tree and grid keep their design places below the toolbar; the grid
    // starts right of the tree and ends at the window's edge, so that on wide
    // screens neither covers the other nor reaches out of sight.
    const int top = px(480 - T);
    tree_->setGeometry(0, top, px(plan.treeWidth), px(plan.treeHeight));
    // The grid starts at px(3600) at least, or 5 px past the tree's right edge if that is further.
    const int gridX = std::max(px(3600), tree_->geometry().right() + 5);
    const int clientWidth = centralWidget()->width();
    // Clamped so the grid never reaches past the client area; a negative result gives width 0.
    const int gridWidth = std::max(0, std::min(px(plan.gridWidth), clientWidth - gridX));
    logPane_->setGeometry(gridX, top, gridWidth, px(plan.gridHeight));
    picture_->setGeometry(0, px(plan.pictureTop - T), px(plan.pictureWidth), px(P));
    std::array<int, 4> widths{};
    std::array<int, 4> needs{};
    for (size_t i = 0; i < 4; ++i) {
        // Each panel gets its design width less 4 px, and never less than 1 px.
        widths[i] = std::max(1, px(plan.panelWidths[i]) - 4);
        needs[i] = panels_[i]->sizeHint().width();
    }
    // At large fonts a panel's text may not fit the design's share.
    widths = fitPanelWidths(widths, needs);
    for (size_t i = 0; i < 4; ++i) panels_[i]->setFixedWidth(widths[i]);
    for (int c = 0; c < 3; ++c)
        grid_->setColumnWidth(c, px(plan.columnWidths[static_cast<size_t>(c)]));
    // When maximized, the last column takes the grid's width in twips less 3500, never below 0;
    // otherwise it keeps the plan's width.
    const int lastColumn = currentState() == WindowState::Maximized
                               ? std::max(0, gridWidth * kTwipsPerPixel - 3500)
                               : plan.columnWidths[3];
    grid_->setColumnWidth(3, px(lastColumn));
}

void MainWindow::restoreFromTray() {
    // Clears every state, minimized or maximized, so the window comes back at normal size.
    setWindowState(Qt::WindowNoState);
    show();
    tray_->setInTray(false);
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        QTimer::singleShot(0, this, &MainWindow::applyLayout);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    applyLayout();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the console's main window ends the program, open dialogs included.
    event->accept();
    terminate();
}

}  // namespace shell
