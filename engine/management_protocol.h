#pragma once

// OpenVPN's management interface as the console speaks it: what one received
// line means and the command lines the console sends. No input or output
// happens here; engine/tunnel_tracker.h follows a session.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

#include "platform/result.h"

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
// Tracker (engine/tunnel_tracker.h) decides whether one is expected.
std::optional<Event> parseLine(QByteArrayView line);

// ---- Commands ----------------------------------------------------------------

QByteArray stateOnCommand();     // "state on"
QByteArray stateQueryCommand();  // "state"
QByteArray byteCountCommand(int seconds);
QByteArray holdReleaseCommand();  // "hold release"
// Whether openvpn answers `command` with lines up to "END" ("state",
// "state all", "state <n>", "state on all") rather than one line.
bool answeredByList(QByteArrayView command);

// `username "<realm>" "<user>"` and `password "<realm>" "<password>"`: values in
// GBK, like the credentials file, quoted and escaped for openvpn's command
// lexer. Refused when a value holds a control character (a line break
// included) or the realm is empty, NotEncodable for a character GBK cannot
// hold.
platform::Result<QByteArray> usernameCommand(QStringView realm, QStringView user);
platform::Result<QByteArray> passwordCommand(QStringView realm, QStringView password);

// One argument as openvpn's lexer reads it back: in double quotes, with "\" and
// '"' escaped by a backslash; refused as above.
platform::Result<QByteArray> quoteArgument(QStringView value);

}  // namespace engine::management
