#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace platform {

// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), which shows them
// whether the console's window is open or hidden.
class DesktopNotifications final : public QObject {
public:
    // Without a connection, the session bus, reached at the first notification.
    explicit DesktopNotifications(QString appName,
                                  std::optional<QDBusConnection> bus = std::nullopt);

    // Sends the notification. `unanswered` runs, later or at once, when no
    // notification service takes it (no bus, no service, an error).
    void notify(const QString& title, const QString& text, std::function<void()> unanswered);

    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

private:
    QString appName_;
    std::optional<QDBusConnection> bus_;
    // The last notification's id: a new one takes its place on screen.
    uint lastId_ = 0;
};

}  // namespace platform
