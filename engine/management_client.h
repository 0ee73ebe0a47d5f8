#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

#include "engine/management_protocol.h"
#include "engine/management_relay.h"
#include "engine/tunnel_tracker.h"
#include "platform/line_server.h"
#include "platform/line_socket.h"

namespace engine {

// The console's end of the engine's management socket. It connects whenever
// the socket is there, follows the tunnel's state and answers the engine's
// password requests through the window. Nothing blocks: everything happens in
// signal handlers on the thread that owns it.
//
// openvpn serves one console at a time. The console it serves relays the
// connection to the others over a socket of this user's (relayPath()); a
// console that openvpn keeps waiting (no greeting within a moment) uses that
// relay instead, and takes openvpn's socket over when the relaying console
// goes.
class ManagementClient final : public QObject {
    Q_OBJECT
public:
    // Talks to `socketPath` through a local socket.
    explicit ManagementClient(QString socketPath, QObject* parent = nullptr);
    // Talks through the given channel and relays through the given server.
    ManagementClient(std::unique_ptr<platform::LineChannel> channel,
                     std::unique_ptr<platform::LineServer> relay, QString socketPath,
                     QObject* parent = nullptr);
    ~ManagementClient() override;

    // Connects, and keeps connecting again whenever the socket is missing,
    // refuses or closes: at once when its folder changes, else every retry
    // interval.
    void start();
    // Closes the connection and stops reconnecting; the state is Disconnected.
    void stop();
    void setRetryInterval(std::chrono::milliseconds interval);
    // Where the console openvpn serves relays it: in this user's runtime
    // folder, one per engine socket. Empty: no relay.
    static QString defaultRelayPath(const QString& socketPath);
    const QString& relayPath() const { return relayPath_; }
    void setRelayPath(QString path) { relayPath_ = std::move(path); }
    // Whether this console holds openvpn's connection (and relays it), or
    // reaches openvpn through another console's relay.
    bool holdsEngineConnection() const { return owner_; }
    bool onRelay() const { return link_ == Link::Relay && channel_->isConnected(); }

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

    // Answers a request for the "Auth" realm: sends the user name and the
    // password lines. A failure when not connected (NotConnected) or a value
    // cannot be sent (a line break or other control character, or no GBK
    // form).
    platform::Result<void> sendAccount(const QString& user, const QString& password);
    // Answers a password-only request (e.g. "Private Key").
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

private:
    void tryConnect();
    void askForState();
    void becomeOwner();
    void listenForPeers();
    void relayLine(int peer, const QByteArray& line);
    void onConnected();
    void onDisconnected();
    void onLine(const QByteArray& line);
    platform::Result<void> send(const QByteArray& line);
    void report(const management::Tracker::Outcome& outcome);
    void watchFolder();
    void takeQuestion(const management::Tracker::Outcome& outcome);

    std::unique_ptr<platform::LineChannel> channel_;
    std::unique_ptr<platform::LineServer> relay_;
    QString socketPath_;
    QString relayPath_;
    // openvpn's socket, or another console's relay; ToRelay while the
    // connection to openvpn is closed in order to use the relay.
    enum class Link { Engine, ToRelay, Relay };
    Link link_ = Link::Engine;
    bool owner_ = false;  // openvpn greeted this console: it relays for the others
    management::Relay mux_;
    QTimer greetingBound_;
    QFileSystemWatcher watcher_;
    QTimer retry_;
    QTimer attemptBound_;
    management::Tracker tracker_;
    bool running_ = false;
    bool attempting_ = false;  // connecting or connected
    bool requestWantsUsername_ = false;
    Question question_;
    std::optional<management::DynamicChallenge> dynamic_;  // Dynamic: what answers it
    // The service's record of the question answers one request per
    // connection: asked again, the answer was refused.
    bool recordTaken_ = false;
};

}  // namespace engine
