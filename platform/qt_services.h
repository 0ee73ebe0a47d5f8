#pragma once

#include <QIcon>
#include <QString>
#include <functional>

#include "platform/desktop.h"
#include "platform/desktop_notifications.h"
#include "platform/messages.h"

class QMenu;
class QSystemTrayIcon;

namespace platform {

// The real message boxes, tray icon and help viewer, on Qt Widgets.

class QtMessageBoxes final : public MessageBoxes {
public:
    explicit QtMessageBoxes(QString appTitle) : appTitle_(std::move(appTitle)) {}
    void show(QWidget* parent, const QString& text, const QString& title,
              MessageIcon icon) override;

private:
    QString appTitle_;
};

class QtTray final : public Tray {
public:
    QtTray(const QIcon& icon, const QString& tip);
    ~QtTray() override;
    bool available() const override;
    void setInTray(bool shown) override;
    bool inTray() const override;
    void onRestore(std::function<void()> handler) override;
    void showState(const QColor& colour, const QString& secondLine) override;
    void notify(const QString& title, const QString& text) override;
    void setMenu(const std::vector<TrayEntry>& entries) override;

private:
    QSystemTrayIcon* icon_;
    QMenu* menu_ = nullptr;
    DesktopNotifications notifications_;
    QString tip_;
    std::function<void()> restore_;
};

// Asks the desktop to show a file in a viewer of its own. `done` learns
// whether it did; it may run later, once the desktop's opener has answered.
using FileOpener = std::function<void(const QString& path, std::function<void(bool shown)> done)>;

// xdg-open, run without waiting for it: it fails at once where nothing on
// the desktop can show the file (no browser), and may run for as long as the
// viewer it started stays open. A failure after the first seconds is the
// viewer's own and counts as shown.
FileOpener desktopOpener();

// The help in the desktop's viewer; where that is missing or fails, in a
// help window of the console's own (a QTextBrowser), which also says where
// the file is.
class QtDesktop final : public Desktop {
public:
    explicit QtDesktop(FileOpener opener = desktopOpener()) : opener_(std::move(opener)) {}
    Result<void> openHelp(QWidget* parent, const QString& path) override;
    Result<void> openUrl(QWidget* parent, const QString& url) override;

private:
    FileOpener opener_;
};

}  // namespace platform
