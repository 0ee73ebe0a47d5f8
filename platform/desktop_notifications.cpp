/*
 * Sends desktop notifications over D-Bus without blocking: notify starts an asynchronous Notify
 * call, and a watcher later either records the returned id or runs the caller's fallback.
 */
#include "platform/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace platform {

namespace {
constexpr int kShownMs = 8000;
constexpr int kAnswerMs = 3000;  // how long a notification service may take to answer
}  // namespace

DesktopNotifications::DesktopNotifications(QString appName, std::optional<QDBusConnection> bus)
    : appName_(std::move(appName)), bus_(std::move(bus)) {}

void DesktopNotifications::notify(const QString& title, const QString& text,
                                  std::function<void()> unanswered) {
    // The session bus is looked up once, at the first notification, and kept for later ones.
    if (!bus_) bus_ = QDBusConnection::sessionBus();
    if (!bus_->isConnected()) {
        if (unanswered) unanswered();
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kService), QStringLiteral("Notify"));
    // The body may be read as markup by the service: the texts are plain.
    call << appName_ << lastId_ << QStringLiteral("network-vpn") << title << text.toHtmlEscaped()
         << QStringList() << QVariantMap() << kShownMs;
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call, kAnswerMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, unanswered = std::move(unanswered)](QDBusPendingCallWatcher* done) {
                const QDBusPendingReply<uint> reply = *done;
                // An error reply, including no answer within kAnswerMs, runs the fallback; a
                // success stores the id so the next notification replaces this one.
                if (reply.isError()) {
                    if (unanswered) unanswered();
                } else {
                    lastId_ = reply.value();
                }
                done->deleteLater();
            });
}

}  // namespace platform
