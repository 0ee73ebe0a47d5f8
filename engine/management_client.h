#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "engine/management_protocol.h"
#include "engine/tunnel_tracker.h"
#include "platform/line_socket.h"
#include "platform/ownership.h"

namespace engine {

// Whom the console takes for the VPN service at the other end of the
// management socket: only the service is told a password.
struct ServicePeers {
    uid_t console = 0;             // the user running the console
    std::optional<uid_t> service;  // <deliverable>-openvpn, where the package made it
    std::optional<uid_t> tunnel;   // <deliverable>-tunnel, openvpn's own user
};
// Root (the service where systemd does not run it), the package's service
// user, or, where the package made none (a build tree), the console's own
// user; never openvpn's user nor anyone else.
bool isServicePeer(uid_t peer, const ServicePeers& peers);
ServicePeers servicePeersOf(QStringView deliverable, const platform::Ownership& ownership);

// What the operator is told when something else listens on the socket.
inline constexpr QStringView kNotTheService =
    u"VPN服务的管理接口不是由VPN服务提供的，已拒绝发送口令。请重新启动VPN服务；"
    u"如仍出现此提示，请告知系统管理员。";

// The console's end of the engine's management socket. It connects whenever
// the socket is there, follows the tunnel's state and answers the engine's
// password requests through the window. Nothing blocks: everything happens in
// signal handlers on the thread that owns it.
//
// The socket is the service's: it holds openvpn's management connection and
// serves every console on it, passing on openvpn's greeting first. The
// console asks for the state once greeted.
class ManagementClient final : public QObject {
    Q_OBJECT
public:
    // Talks to `socketPath` through a local socket.
    explicit ManagementClient(QString socketPath, QObject* parent = nullptr);
    // Talks through the given channel.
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

    // What the engine's last request for the account asks of the operator.
    struct Question {
        enum class Kind {
            Account,      // the user name and the password
            Static,       // and the response to the configuration's challenge
            Dynamic,      // the response to the server's question alone
            PendingAuth,  // the response to the server's question, the login held
        };
        Kind kind = Kind::Account;
        management::Challenge prompt;  // unless Account
        QString user;                  // Dynamic: the user name the server gave, as shown
    };
    const Question& question() const { return question_; }
    // Where the service keeps the server's question for the openvpn it
    // starts again to take the response (beside the engine's socket).
    static QString challengeRecordBeside(const QString& socketPath);

    // Who may be told a password; until set, nobody is.
    void setServicePeers(const ServicePeers& peers) { servicePeers_ = peers; }

    // Answers a request for the "Auth" realm: sends the user name and the
    // password lines. A failure when not connected (NotConnected), a value
    // cannot be sent (a line break or other control character, or no GBK
    // form), or the other end is not the service (Refused, with
    // kNotTheService as the error's hint): then nothing is sent.
    platform::Result<void> sendAccount(const QString& user, const QString& password);
    // Answers a password-only request (e.g. "Private Key"); fails as
    // sendAccount.
    platform::Result<void> sendPassword(const QString& realm, const QString& password);
    // Answers the question asked (question()): a static challenge with the
    // account and the response, the server's question with the response
    // alone. Failures as sendAccount; Refused when that question is not
    // the one asked.
    platform::Result<void> sendStaticResponse(const QString& user, const QString& password,
                                              const QString& response);
    platform::Result<void> sendChallengeResponse(const QString& response);

Q_SIGNALS:
    // The state shown changed: another state, or another address while
    // connected.
    void stateChanged();
    // Something shown in the tooltip changed (traffic, server, ...).
    void detailsChanged();
    void passwordRequested(const QString& realm);
    // The server holds the login until the response to its question comes.
    void responseWanted();
    // The engine reports a rejected account.
    void authFailed();
    // The service says the way to the server went (true) or came back.
    void wayChanged(bool lost);

private:
    void tryConnect();
    void askForState();
    void onConnected();
    void onDisconnected();
    void onLine(const QByteArray& line);
    platform::Result<void> send(const QByteArray& line);
    // Connected, and to the service: what a line with a secret needs.
    platform::Result<void> mayTell() const;
    void report(const management::Tracker::Outcome& outcome);
    void watchFolder();
    void takeQuestion(const management::Tracker::Outcome& outcome);

    std::unique_ptr<platform::LineChannel> channel_;
    QString socketPath_;
    // openvpn's greeting, which the service passes on first, came on this
    // connection; until then the console sends nothing.
    bool greeted_ = false;
    QFileSystemWatcher watcher_;
    QTimer retry_;
    QTimer attemptBound_;
    management::Tracker tracker_;
    bool running_ = false;
    bool attempting_ = false;  // connecting or connected
    bool requestWantsUsername_ = false;
    Question question_;
    std::optional<ServicePeers> servicePeers_;
    std::optional<management::DynamicChallenge> dynamic_;  // Dynamic: what answers it
    // The service's record of the question answers one request per
    // connection: asked again, the answer was refused.
    bool recordTaken_ = false;
};

}  // namespace engine
