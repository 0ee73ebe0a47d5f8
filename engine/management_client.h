#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

#include "engine/management_protocol.h"
#include "engine/tunnel_tracker.h"
#include "platform/line_socket.h"

namespace engine {

// The console's end of the engine's management socket. It connects whenever
// the socket is there, follows the tunnel's state and answers the engine's
// password requests through the window. Nothing blocks: everything happens in
// signal handlers on the thread that owns it.
class ManagementClient final : public QObject {
    Q_OBJECT
public:
    // Talks to `socketPath` through a local socket.
    explicit ManagementClient(QString socketPath, QObject* parent = nullptr);
    // Talks through the given channel (tests pass their own).
    ManagementClient(std::unique_ptr<platform::LineChannel> channel, QString socketPath,
                     QObject* parent = nullptr);
    ~ManagementClient() override;

    // Connects, and keeps connecting again whenever the socket is missing,
    // refuses or closes: at once when its folder changes, else every retry
    // interval.
    void start();
    // Closes the connection and stops reconnecting; the state is Disconnected.
    void stop();
    void setRetryInterval(std::chrono::milliseconds interval);

    bool isConnected() const;
    management::TunnelState state() const { return tracker_.details().state; }
    const management::TunnelDetails& details() const { return tracker_.details(); }
    // Whether the last password request also asked for a user name.
    bool passwordRequestWantsUsername() const { return requestWantsUsername_; }

    // Answers a request for the "Auth" realm: sends the user name and the
    // password lines. A failure when not connected (NotFound) or a value
    // cannot be sent (a line break or other control character, or no GBK
    // form).
    platform::Result<void> sendAccount(const QString& user, const QString& password);
    // Answers a password-only request (e.g. "Private Key").
    platform::Result<void> sendPassword(const QString& realm, const QString& password);

Q_SIGNALS:
    // The state shown changed: another state, or another address while
    // connected.
    void stateChanged();
    // Something shown in the tooltip changed (traffic, server, ...).
    void detailsChanged();
    void passwordRequested(const QString& realm);
    // The engine reports a rejected account.
    void authFailed();

private:
    void tryConnect();
    void onConnected();
    void onDisconnected();
    void onLine(const QByteArray& line);
    platform::Result<void> send(const QByteArray& line);
    void report(const management::Tracker::Outcome& outcome);
    void watchFolder();

    std::unique_ptr<platform::LineChannel> channel_;
    QString socketPath_;
    QFileSystemWatcher watcher_;
    QTimer retry_;
    QTimer attemptBound_;
    management::Tracker tracker_;
    bool running_ = false;
    bool attempting_ = false;  // connecting or connected
    bool requestWantsUsername_ = false;
};

}  // namespace engine
