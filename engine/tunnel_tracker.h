#pragma once

// The tunnel's state as the management interface reports it, and the tracker
// that follows one management session. What the operator reads of it is the
// shell's (shell/tunnel_texts.h).

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

#include "engine/management_protocol.h"

namespace engine::management {

enum class TunnelState {
    Disconnected,  // no engine, engine ended, or no management connection
    Connecting,
    Connected,
    Reconnecting,
    AuthFailed,
    Exited,
};

// What openvpn's state name means to the operator; nothing for an unknown name.
std::optional<TunnelState> tunnelStateFor(const StateReport& report);

struct TunnelDetails {
    TunnelState state = TunnelState::Disconnected;
    QString engineState;      // openvpn's last state name
    QString stateReason;      // and what it gave as the reason ("ping-restart")
    QString assignedAddress;  // tunnel address while connected
    QString remoteAddress;
    int remotePort = 0;
    QDateTime connectedSince;  // invalid unless connected
    quint64 bytesIn = 0;
    quint64 bytesOut = 0;
    QString lastFatal;  // the engine's last ">FATAL:" message
    // The name servers the engine's service applied to the tunnel, while
    // connected.
    QStringList nameServers;
    // The login the server refused (or answered with another question)
    // had answered a challenge: the response, not the account, is what to
    // enter again. Until the next answer is sent or the tunnel connects.
    bool responseRefused = false;
};

// ---- Following a management session ------------------------------------------

// Feeds the lines of one management connection and keeps the tunnel's state.
// It also follows the replies to the commands sent, so that plain state lines
// count only as the answer to a "state" query.
class Tracker final {
public:
    struct Outcome {
        bool stateChanged = false;    // the state shown changed (or, connected, the address)
        bool detailsChanged = false;  // details (or the state) changed
        std::optional<PasswordRequest> passwordRequest;
        // A request for the account that answers the server's question
        // (the one of the last failed login on this connection).
        std::optional<DynamicChallenge> dynamicChallenge;
        // The server holds the login until the response comes.
        std::optional<Challenge> pendingAuthChallenge;
        bool authFailed = false;
        bool holdReleaseWanted = false;
        bool connectedReported = false;  // a report of the connected state
        // The service's news: the way to the server went (true) or came back.
        std::optional<bool> wayLost;
    };

    Outcome feed(QByteArrayView line);
    // Call for every command line written, in order.
    void commandSent(QByteArrayView command);
    // The connection ended (or a new one starts): disconnected, nothing
    // pending.
    // With `keepAuthFailure`, a failed login stays the state shown: openvpn
    // ends right after it, and the operator must still read why.
    Outcome reset(bool keepAuthFailure = false);

    const TunnelDetails& details() const { return details_; }
    // What the service applied of the server's name servers; kept while
    // connected. Whether the details changed.
    bool setNameServers(const QStringList& servers);

private:
    Outcome apply(const StateReport& report);
    enum class Expect { Single, List };
    std::deque<Expect> pending_;
    TunnelDetails details_;
    // The server's question, until openvpn asks for the account again: the
    // failed login it came with is no failure to show.
    std::optional<DynamicChallenge> question_;
    // The last password line sent answered a challenge (a static one, the
    // server's question, or a held login).
    bool answeredChallenge_ = false;
};

}  // namespace engine::management
