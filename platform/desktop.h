#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <vector>

#include "platform/result.h"

class QWidget;

namespace platform {

// An entry of the tray icon's menu: its object name, text and what it runs.
struct TrayEntry {
    QString name;
    QString text;
    std::function<void()> run;
};

// The notification-area icon of the main window.
class Tray {
public:
    virtual ~Tray() = default;
    virtual bool available() const = 0;
    virtual void setInTray(bool shown) = 0;
    virtual bool inTray() const = 0;
    // Called when the operator asks for the window back through the icon.
    virtual void onRestore(std::function<void()> handler) = 0;
    // The tunnel's state: the icon drawn with a light in `colour`, and
    // `secondLine` under the fixed first line of the tooltip.
    virtual void showState(const QColor& colour, const QString& secondLine) = 0;
    // A desktop notification from the icon: the tunnel's news the operator
    // did not ask for.
    // Through the desktop's notification service where one answers, shown
    // whether the window is open or hidden; else as the icon's balloon.
    virtual void notify(const QString& title, const QString& text) = 0;
    // The icon's menu (right click), in order.
    virtual void setMenu(const std::vector<TrayEntry>& entries) { (void)entries; }
};

// Help pages and web pages.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Opens the help file; fails when it is missing or could not be shown.
    virtual Result<void> openHelp(QWidget* parent, const QString& path) = 0;
    virtual Result<void> openUrl(QWidget* parent, const QString& url) = 0;
};

}  // namespace platform
