#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

namespace platform {

// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), which shows them
// whether the console's window is open or hidden.
class DesktopNotifications final : public QObject {
public:
    explicit DesktopNotifications(QString appName,
                                  QDBusConnection bus = QDBusConnection::sessionBus());

    // Sends the notification. `unanswered` runs, later or at once, when no
    // notification service takes it (no bus, no service, an error).
    void notify(const QString& title, const QString& text, std::function<void()> unanswered);

    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

private:
    QString appName_;
    QDBusConnection bus_;
    // The last notification's id: a new one takes its place on screen.
    uint lastId_ = 0;
};

}  // namespace platform
