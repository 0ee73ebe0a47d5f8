#pragma once

// OpenVPN's management interface as the console speaks it: what one received
// line means, the tunnel state an operator reads, and the command lines the
// console sends. No input or output happens here.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <variant>

namespace engine::management {

// ---- Received lines ---------------------------------------------------------

// A state line: ">STATE:..." (live) or one line of the reply to "state".
struct StateReport {
    qint64 time = 0;      // Unix seconds
    QString name;         // openvpn's state name, e.g. "CONNECTED"
    QString description;  // "SUCCESS", "SIGTERM", "auth-failure", ...
    QString localIpv4;    // the tunnel's own address; may be empty
    QString remoteAddress;
    int remotePort = 0;  // 0 when not given
    QString localIpv6;
    bool live = false;  // true for ">STATE:", false inside a "state" reply
};

// ">BYTECOUNT:<in>,<out>".
struct ByteCount {
    quint64 in = 0;
    quint64 out = 0;
};

// ">PASSWORD:Need '<realm>' username/password" or "... password".
struct PasswordRequest {
    QString realm;
    bool withUsername = false;
};

// ">PASSWORD:Verification Failed: '<realm>'" (a reason may follow).
struct VerificationFailed {
    QString realm;
};

struct Hold {};  // ">HOLD:..."

struct Fatal {  // ">FATAL:<message>"
    QString message;
};

struct Info {  // ">INFO:<message>"
    QString message;
};

struct LogLine {  // ">LOG:<time>,<flags>,<message>"
    qint64 time = 0;
    QString flags;
    QString message;
};

struct Reply {  // "SUCCESS: ..." / "ERROR: ..."
    bool success = false;
    QString message;
};

struct ReplyEnd {};  // "END", closing a multi-line reply

using Event = std::variant<StateReport, ByteCount, PasswordRequest, VerificationFailed, Hold, Fatal,
                           Info, LogLine, Reply, ReplyEnd>;

// The meaning of one received line (bytes without the line end). Lines that are
// malformed, out of range or of a kind the console does not use give nothing.
// A plain line "<time>,<NAME>,..." is taken as a line of a "state" reply; the
// Tracker decides whether one is expected.
std::optional<Event> parseLine(QByteArrayView line);

// ---- The tunnel state an operator reads --------------------------------------

enum class TunnelState {
    Disconnected,  // no engine, engine ended, or no management connection
    Connecting,
    Connected,
    Reconnecting,
    AuthFailed,
    Exited,
};

enum class StateColour { Grey, Yellow, Green, Red };

StateColour colourOf(TunnelState state);

// "未连接", "正在连接...", "已连接：10.214.0.2", ... `address` is used for
// Connected only.
QString stateText(TunnelState state, const QString& address = {});

// What openvpn's state name means to the operator; nothing for an unknown name.
std::optional<TunnelState> tunnelStateFor(const StateReport& report);

struct TunnelDetails {
    TunnelState state = TunnelState::Disconnected;
    QString engineState;      // openvpn's last state name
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
};

QString stateText(const TunnelDetails& details);

// Lines for a tooltip: the state, then server, the tunnel's name servers,
// connected since and traffic where known.
QString toolTipText(const TunnelDetails& details);

// 0 B, 1023 B, 1.5 KB, 3.2 MB, ... (binary multiples, one decimal).
QString readableBytes(quint64 bytes);

// ---- Following a management session ------------------------------------------

// Feeds the lines of one management connection and keeps the tunnel's state.
// It also follows the replies to the commands sent, so that plain state lines
// count only as the answer to a "state" query.
class Tracker final {
public:
    struct Outcome {
        bool stateChanged = false;    // the text an operator reads changed
        bool detailsChanged = false;  // details (or the state) changed
        std::optional<PasswordRequest> passwordRequest;
        bool authFailed = false;
        bool holdReleaseWanted = false;
        bool connectedReported = false;  // a report of the connected state
    };

    Outcome feed(QByteArrayView line);
    // Call for every command line written, in order.
    void commandSent(QByteArrayView command);
    // The connection ended (or a new one starts): "未连接", nothing pending.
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
};

// ---- Commands ----------------------------------------------------------------

QByteArray stateOnCommand();     // "state on"
QByteArray stateQueryCommand();  // "state"
QByteArray byteCountCommand(int seconds);
QByteArray holdReleaseCommand();  // "hold release"

// `username "<realm>" "<user>"` and `password "<realm>" "<password>"`: values in
// GBK, like the credentials file, quoted and escaped for openvpn's command
// lexer. Nothing when a value holds a control character (a line break
// included) or a character GBK cannot hold.
std::optional<QByteArray> usernameCommand(QStringView realm, QStringView user);
std::optional<QByteArray> passwordCommand(QStringView realm, QStringView password);

// One argument as openvpn's lexer reads it back: in double quotes, with "\" and
// '"' escaped by a backslash; nothing as above.
std::optional<QByteArray> quoteArgument(QStringView value);

}  // namespace engine::management
