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

// What a server asks besides the account, as the operator is to see it:
// the text decoded (UTF-8 where it is valid, else GBK), without control
// characters, at most kMaxChallengeText characters; whether the answer is
// shown while typed; whether an answer is required at all.
inline constexpr qsizetype kMaxChallengeText = 256;
struct Challenge {
    QString text;
    bool echo = false;
    bool responseRequired = true;
};

// The server's question after a first login (openvpn's "CRV1"): answered
// with the user name it gives and "CRV1::<state>::<response>" as the
// password, at the next request for the account.
struct DynamicChallenge {
    Challenge prompt;
    QByteArray state;  // printable ASCII, no colon, sent back as it came
    QByteArray user;   // decoded from base64; sent back as it came
};

// ">PASSWORD:Need '<realm>' username/password" or "... password"; a static
// challenge (" SC:<echo>,<text>") asks for the response with the account.
struct PasswordRequest {
    QString realm;
    bool withUsername = false;
    std::optional<Challenge> staticChallenge;
};

// ">PASSWORD:Verification Failed: '<realm>'" (a reason may follow); a reason
// "['CRV1:...']" is the server's question instead of a refusal.
struct VerificationFailed {
    QString realm;
    std::optional<DynamicChallenge> challenge;
};

// ">INFOMSG:CR_TEXT:<flags>:<text>": the server holds the login pending
// until the response comes ("cr-response"). Other INFOMSG kinds give nothing.
struct PendingAuthChallenge {
    Challenge prompt;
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

// The service's own news beside openvpn's: the way to the server went
// (">SERVICE:WAY,LOST") or came back (">SERVICE:WAY,BACK").
struct WayNews {
    bool lost = false;
};

using Event =
    std::variant<StateReport, ByteCount, PasswordRequest, VerificationFailed, PendingAuthChallenge,
                 Hold, Fatal, Info, LogLine, Reply, ReplyEnd, WayNews>;

// The meaning of one received line (bytes without the line end). Lines that are
// malformed, out of range or of a kind the console does not use give nothing.
// A plain line "<time>,<NAME>,..." is taken as a line of a "state" reply; the
// Tracker (engine/tunnel_tracker.h) decides whether one is expected.
std::optional<Event> parseLine(QByteArrayView line);

// "CRV1:<flags>:<state>:<user base64>:<text>" as the server sends it (also
// what the service keeps of it for the next openvpn); nothing when it is not
// one, the state is empty or unusable, or the user name is not base64.
std::optional<DynamicChallenge> parseDynamicChallenge(QByteArrayView reason);

// A server's challenge text as shown: see Challenge.
QString challengeText(QByteArrayView bytes);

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

// The answers to a challenge, refused as above (a control character, or a
// character GBK cannot hold: typed values go as GBK bytes, like the account).
// Static: `password "Auth" "SCRV1:<base64 password>:<base64 response>"`.
platform::Result<QByteArray> staticResponseCommand(QStringView password, QStringView response);
// Dynamic: the user name the server gave, and
// `password "Auth" "CRV1::<state>::<response>"`.
platform::Result<QByteArray> dynamicUsernameCommand(const DynamicChallenge& challenge);
platform::Result<QByteArray> dynamicResponseCommand(const DynamicChallenge& challenge,
                                                    QStringView response);
// Pending authentication: "cr-response <base64 response>".
platform::Result<QByteArray> pendingResponseCommand(QStringView response);

// One argument as openvpn's lexer reads it back: in double quotes, with "\" and
// '"' escaped by a backslash; refused as above.
platform::Result<QByteArray> quoteArgument(QStringView value);

}  // namespace engine::management
