#pragma once

#include <QMainWindow>
#include <memory>
#include <optional>

#include "editions/context.h"
#include "editions/windows.h"
#include "engine/service_control.h"
#include "shell/dialogs.h"
#include "shell/layout.h"

class QAction;
class QLabel;
class QMenu;
class QTableView;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace shell {

class LogModel;
class GuardItems;
class LogPane;
class TunnelStatus;
struct Entry;

// The console's main window: navigation tree, log grid, menus, toolbar,
// status bar and tray icon. It runs the engine operations and opens the
// dialogs through the registry the composition root gives it.
class MainWindow final : public QMainWindow, public engine::EngineHost {
    Q_OBJECT
public:
    explicit MainWindow(editions::ConsoleContext& context);
    ~MainWindow() override;

    // The start-up sequence after the single-instance check.
    void startUp();

    // Where the dialogs come from; without it the window opens none.
    void setDialogs(Dialogs* dialogs);
    // Shows the dialog modeless; one that is open already comes to the front.
    void openDialog(editions::Window window);
    QWidget* openedDialog(editions::Window window) const;
    // By the dialog's object name; nothing for a name no dialog has.
    QWidget* openedDialog(const QString& objectName) const;
    // Opens the import of the profile at `path`; without one, asks for it
    // first.
    void importProfile(const QString& path = QString());

    void onNodeClick(QTreeWidgetItem* item);
    void onMenu(QAction* action);
    void onToolbar(QAction* action);
    void refreshLog();
    // Opens the help file, at the page of the given window when it has one.
    void openHelp(const QString& windowName = QString());
    void restoreFromTray();

    LogModel* logModel() const { return model_; }
    LogPane* logPane() const { return logPane_; }
    int logInterval() const { return interval_; }
    LayoutPlan lastLayout() const { return lastPlan_; }
    engine::ServiceControl& serviceControl() { return *control_; }
    TunnelStatus& tunnel() { return *tunnel_; }

    // engine::EngineHost
    void resetLogGrid() override;
    void applyLayout() override;
    void setEngineStateText(bool running) override;
    void engineStopRequested() override;
    void setLogInterval(int milliseconds) override;
    void setBusy(bool busy) override;
    QWidget* messageParent() override { return this; }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPanes();
    void buildTimers();
    void buildTunnelStatus();
    void buildTrayMenu();
    void buildTree();
    void buildMenus();
    void buildGuardItems(QMenu& menu);
    void buildToolbar();
    void buildStatusBar();
    void writeStartupRows();
    void terminate();
    // Panel 2 follows the engine: one started elsewhere is found, and one
    // that ended without the operator's stop is shown stopped.
    void watchEngine();
    void checkLoginRefused();
    // The engine's log as last looked at for a refused login (its file,
    // size and time), so that a refusal in a log unchanged since then, or
    // since the console started, is shown but not told as news.
    struct LogMark {
        quint64 inode = 0;
        qint64 size = -1;  // -1: no log
        qint64 modified = 0;
        bool operator==(const LogMark&) const = default;
    };
    LogMark logMark() const;
    // Whether a configuration has been saved: while none is, panel 2's
    // tooltip and a row below the start-up rows say where to begin.
    void noteConfiguration();
    // Panel 2's text alone, without the tunnel's client.
    void showEngineText(bool running);
    void run(const Entry& entry);
    // The service's leak guard holds traffic back while no engine runs.
    bool guardHoldsWithoutEngine();
    void liftGuard();
    WindowState currentState() const;

    editions::ConsoleContext& context_;
    QTreeWidget* tree_ = nullptr;
    QTableView* grid_ = nullptr;
    LogModel* model_ = nullptr;
    LogPane* logPane_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QWidget* picture_ = nullptr;
    QLabel* panels_[4] = {};
    QTimer* timer_ = nullptr;
    QTimer* engineWatch_ = nullptr;
    // What panel 2 last said of the engine.
    bool engineShownRunning_ = false;
    LogMark refusalCheckedAt_;
    // What noteConfiguration() last found; nothing before its first look.
    std::optional<bool> configurationSaved_;
    int interval_ = 0;
    int busy_ = 0;
    LayoutPlan lastPlan_;
    std::unique_ptr<platform::Tray> tray_;
    std::unique_ptr<engine::ServiceControl> control_;
    TunnelStatus* tunnel_ = nullptr;
    std::unique_ptr<GuardItems> guard_;
    Dialogs* dialogs_ = nullptr;
};

}  // namespace shell
