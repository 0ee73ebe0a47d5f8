#pragma once

#include <QIcon>
#include <QString>
#include <functional>

class QSystemTrayIcon;
class QWidget;

namespace platform {

// The notification-area icon of the main window.
class Tray {
public:
    virtual ~Tray() = default;
    virtual bool available() const = 0;
    virtual void setInTray(bool shown) = 0;
    virtual bool inTray() const = 0;
    // Called when the operator asks for the window back through the icon.
    virtual void onRestore(std::function<void()> handler) = 0;
};

class QtTray final : public Tray {
public:
    QtTray(const QIcon& icon, const QString& tip);
    ~QtTray() override;
    bool available() const override;
    void setInTray(bool shown) override;
    bool inTray() const override;
    void onRestore(std::function<void()> handler) override;

private:
    QSystemTrayIcon* icon_;
    std::function<void()> restore_;
};

// Help pages and web pages.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Opens the help file; false when it could not be shown.
    virtual bool openHelp(QWidget* parent, const QString& path) = 0;
    virtual bool openUrl(QWidget* parent, const QString& url) = 0;
};

class QtDesktop final : public Desktop {
public:
    bool openHelp(QWidget* parent, const QString& path) override;
    bool openUrl(QWidget* parent, const QString& url) override;
};

}  // namespace platform
