/*
 * Parses lines from openvpn's management interface, as the service relays them, into Event values,
 * and builds the command lines the console sends back. parseLine sorts a line by its start: the
 * service's way news, '>' realtime messages dispatched by type, SUCCESS and ERROR replies, END,
 * and otherwise a row of a state list. State, byte-count and log fields are checked for digits,
 * length, range or character set, and a field that fails rejects the whole line with nullopt.
 * Server text is bounded and stripped of control and hidden format characters; typed values are
 * encoded with the ANSI encoder, refused if they hold control characters, and quoted byte by byte.
 */
#include "engine/management_protocol.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>

#include "platform/textfile.h"
#include "profile/service_contract.h"

namespace engine::management {

namespace {

// Latest Unix time a QDateTime shows with a four-digit year (9999-12-31).
constexpr qint64 kMaxTime = 253402300799;
constexpr qsizetype kMaxText = 256;  // descriptions and messages kept

// Bounding the digit count first keeps toULongLong from seeing an arbitrarily long run of digits.
bool isDigits(QByteArrayView text, qsizetype maxDigits) {
    if (text.isEmpty() || text.size() > maxDigits) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<quint64> unsignedNumber(QByteArrayView text) {
    // 20 digits covers 18446744073709551615; a 20-digit value above it fails through ok.
    if (!isDigits(text, 20)) return std::nullopt;
    bool ok = false;
    const quint64 value = text.toULongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// e.g. 253402300800, one second past kMaxTime, is refused.
std::optional<qint64> unixTime(QByteArrayView text) {
    const auto value = unsignedNumber(text);
    if (!value || *value > quint64(kMaxTime)) return std::nullopt;
    return qint64(*value);
}

// C0 and C1 controls, plus the Unicode line and paragraph separators.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

// Also what turns the direction of text around: a server's text must not
// make the operator read something else than it says.
bool isHiddenFormat(char32_t c) {
    return (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// Decodes at most 1024 bytes, enough for 256 characters of up to four UTF-8 bytes each, then keeps
// 256 characters; e.g. 300 ASCII bytes keep the first 256.
QString text(QByteArrayView bytes) {
    return QString::fromUtf8(bytes.first(std::min(bytes.size(), kMaxText * 4))).left(kMaxText);
}

bool isIpv4(QByteArrayView field) {
    const QList<QByteArrayView> parts = [&] {
        QList<QByteArrayView> out;
        qsizetype from = 0;
        for (qsizetype i = 0; i <= field.size(); ++i) {
            if (i == field.size() || field[i] == '.') {
                out.append(field.sliced(from, i - from));
                from = i + 1;
            }
        }
        return out;
    }();
    if (parts.size() != 4) return false;
    for (QByteArrayView part : parts) {
        const auto value = unsignedNumber(part);
        if (!value || *value > 255 || part.size() > 3) return false;
    }
    return true;
}

// An address as openvpn prints it (IPv4, IPv6, or a name): printable ASCII
// without blanks.
bool isAddressText(QByteArrayView field, qsizetype maxSize) {
    // An empty field passes, so a blank remote address is kept as empty text.
    if (field.size() > maxSize) return false;
    return std::all_of(field.begin(), field.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '.' || c == ':' || c == '-' || c == '_' || c == '%';
    });
}

bool isStateName(QByteArrayView name) {
    if (name.isEmpty() || name.size() > 32) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

// Returns at most maxFields fields, the last keeping the rest of the line with its separators;
// e.g. "a,b,c" with a limit of 2 gives "a" and "b,c", and a line without a separator gives one
// field.
QList<QByteArrayView> splitAt(QByteArrayView line, char separator, qsizetype maxFields) {
    QList<QByteArrayView> fields;
    qsizetype from = 0;
    while (fields.size() < maxFields - 1) {
        const qsizetype comma = line.indexOf(separator, from);
        if (comma < 0) break;
        fields.append(line.sliced(from, comma - from));
        from = comma + 1;
    }
    fields.append(line.sliced(from));
    return fields;
}

QList<QByteArrayView> splitFields(QByteArrayView line, qsizetype maxFields) {
    return splitAt(line, ',', maxFields);
}

// <time>,<name>,<description>,<local ipv4>,<remote>,<remote port>,<local>,
// <local port>,<local ipv6>[,...]: only the first two are required.
std::optional<StateReport> parseState(QByteArrayView line, bool live) {
    // At most 10 fields, so anything past the ninth lands in the tenth; the tenth and the seventh
    // and eighth fields are never read.
    const QList<QByteArrayView> f = splitFields(line, 10);
    if (f.size() < 2) return std::nullopt;
    const auto time = unixTime(f[0]);
    if (!time || !isStateName(f[1])) return std::nullopt;
    StateReport report;
    report.live = live;
    report.time = *time;
    report.name = QString::fromLatin1(f[1]);
    if (f.size() > 2) report.description = text(f[2]);
    // An empty IPv4 field is allowed, but a non-empty one must be a dotted quad.
    if (f.size() > 3 && !f[3].isEmpty()) {
        if (!isIpv4(f[3])) return std::nullopt;
        report.localIpv4 = QString::fromLatin1(f[3]);
    }
    if (f.size() > 4) {
        if (!isAddressText(f[4], 255)) return std::nullopt;
        report.remoteAddress = QString::fromLatin1(f[4]);
    }
    if (f.size() > 5 && !f[5].isEmpty()) {
        const auto port = unsignedNumber(f[5]);
        if (!port || *port > 65535) return std::nullopt;
        report.remotePort = int(*port);
    }
    if (f.size() > 8 && !f[8].isEmpty()) {
        // IPv6 text must contain a colon and fit in 45 characters, the longest textual IPv6 form.
        if (!isAddressText(f[8], 45) || !f[8].contains(':')) return std::nullopt;
        report.localIpv6 = QString::fromLatin1(f[8]);
    }
    return report;
}

// Exactly two decimal counts: "12,34" gives in 12 and out 34, while "12,34,5" fails because "34,5"
// is not all digits.
std::optional<Event> parseByteCount(QByteArrayView payload) {
    const qsizetype comma = payload.indexOf(',');
    if (comma < 0) return std::nullopt;
    const auto in = unsignedNumber(payload.first(comma));
    const auto out = unsignedNumber(payload.sliced(comma + 1));
    if (!in || !out) return std::nullopt;
    return ByteCount{*in, *out};
}

// A realm in single quotes at the start of `text`; the rest after it.
std::optional<QString> quotedRealm(QByteArrayView text, QByteArrayView* rest) {
    // close is the index of the closing quote, so 2 to 65 allows a realm of 1 to 64 printable
    // ASCII characters.
    if (!text.startsWith('\'')) return std::nullopt;
    const qsizetype close = text.indexOf('\'', 1);
    if (close < 2 || close > 65) return std::nullopt;
    const QByteArrayView realm = text.sliced(1, close - 1);
    if (!std::all_of(realm.begin(), realm.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
        return std::nullopt;
    *rest = text.sliced(close + 1);
    return QString::fromLatin1(realm);
}

// " SC:<echo>,<text>" after "username/password": echo is 0 or 1.
std::optional<Challenge> staticChallenge(QByteArrayView rest) {
    // rest[4] is the echo digit and rest[5] the comma after it; e.g. " SC:1,Enter PIN" gives echo
    // true and the text "Enter PIN", and a static challenge always requires a response.
    if (!rest.startsWith(" SC:") || rest.size() < 6 || rest[5] != ',') return std::nullopt;
    if (rest[4] != '0' && rest[4] != '1') return std::nullopt;
    return Challenge{challengeText(rest.sliced(6)), rest[4] == '1', true};
}

// Comma-separated flags: E echoes the response, R requires one.
Challenge flaggedChallenge(QByteArrayView flags, QByteArrayView text) {
    // Unknown flags are ignored and an empty list sets none; the loop runs once past the last
    // comma so the final flag is read, e.g. "E,R" sets both.
    Challenge challenge{challengeText(text), false, false};
    qsizetype from = 0;
    while (from <= flags.size()) {
        qsizetype comma = flags.indexOf(',', from);
        if (comma < 0) comma = flags.size();
        const QByteArrayView flag = flags.sliced(from, comma - from);
        if (flag == "E") challenge.echo = true;
        if (flag == "R") challenge.responseRequired = true;
        from = comma + 1;
    }
    return challenge;
}

// Need '<realm>' username/password [SC:...] | Need '<realm>' password |
// Verification Failed: '<realm>' [['CRV1:...']]. Auth tokens are not used by
// the console and give nothing.
std::optional<Event> parsePassword(QByteArrayView payload) {
    QByteArrayView rest;
    if (payload.startsWith("Need ")) {
        const auto realm = quotedRealm(payload.sliced(5), &rest);
        if (!realm) return std::nullopt;
        // Exact forms first; anything else after the realm must be the account form followed by a
        // valid static challenge, or the line is dropped.
        if (rest == " username/password") return PasswordRequest{*realm, true, {}};
        if (rest == " password") return PasswordRequest{*realm, false, {}};
        constexpr QByteArrayView kAccount = " username/password";
        if (rest.startsWith(kAccount))
            if (auto challenge = staticChallenge(rest.sliced(kAccount.size())))
                return PasswordRequest{*realm, true, std::move(challenge)};
        return std::nullopt;
    }
    if (payload.startsWith("Verification Failed: ")) {
        const auto realm = quotedRealm(payload.sliced(21), &rest);
        if (!realm) return std::nullopt;
        // The server's reason, in brackets and quotes; a malformed question
        // is a failed login all the same.
        if (rest.startsWith(" ['") && rest.endsWith("']"))
            return VerificationFailed{*realm,
                                      parseDynamicChallenge(rest.sliced(3, rest.size() - 5))};
        return VerificationFailed{*realm, {}};
    }
    return std::nullopt;
}

// CR_TEXT:<flags>:<text>; colons after the second one stay in the text.
std::optional<Event> parseInfoMessage(QByteArrayView payload) {
    if (!payload.startsWith("CR_TEXT:")) return std::nullopt;
    const QByteArrayView rest = payload.sliced(8);
    const qsizetype colon = rest.indexOf(':');
    if (colon < 0) return std::nullopt;
    return PendingAuthChallenge{flaggedChallenge(rest.first(colon), rest.sliced(colon + 1))};
}

std::optional<Event> parseLog(QByteArrayView payload) {
    // Three fields at most, so commas inside the message stay in the last one; a bad time drops
    // the line.
    const QList<QByteArrayView> f = splitFields(payload, 3);
    if (f.size() < 3) return std::nullopt;
    const auto time = unixTime(f[0]);
    if (!time) return std::nullopt;
    return LogLine{*time, text(f[1]), text(f[2])};
}

// line[0] is '>', so the type runs from index 1 to the first colon; e.g. ">HOLD:Waiting" gives
// HOLD, whose payload is ignored.
std::optional<Event> parseRealtime(QByteArrayView line) {
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) return std::nullopt;
    const QByteArrayView type = line.sliced(1, colon - 1);
    const QByteArrayView payload = line.sliced(colon + 1);
    if (type == "STATE") {
        if (auto report = parseState(payload, true)) return *report;
        return std::nullopt;
    }
    if (type == "BYTECOUNT") return parseByteCount(payload);
    if (type == "PASSWORD") return parsePassword(payload);
    if (type == "INFOMSG") return parseInfoMessage(payload);
    if (type == "HOLD") return Hold{};
    if (type == "FATAL") return Fatal{text(payload)};
    if (type == "INFO") return Info{text(payload)};
    if (type == "LOG") return parseLog(payload);
    return std::nullopt;
}

}  // namespace

std::optional<Event> parseLine(QByteArrayView line) {
    // The service's own news lines are matched whole before anything else; a line that matches
    // nothing, or a state row that fails its checks, gives nullopt.
    if (line == contract::kWayLostNews) return WayNews{true};
    if (line == contract::kWayBackNews) return WayNews{false};
    if (line.startsWith('>')) return parseRealtime(line);
    if (line.startsWith("SUCCESS:")) return Reply{true, text(line.sliced(8)).trimmed()};
    if (line.startsWith("ERROR:")) return Reply{false, text(line.sliced(6)).trimmed()};
    if (line == "END") return ReplyEnd{};
    // Any other line is tried as a row of the reply to "state", marked not live.
    if (auto report = parseState(line, false)) return *report;
    return std::nullopt;
}

// Bytes that are not valid UTF-8 are decoded with the ANSI codec. Controls become spaces, hidden
// format characters are dropped, whitespace runs collapse, and the result is cut to
// kMaxChallengeText characters.
QString challengeText(QByteArrayView bytes) {
    const QByteArrayView head = bytes.first(std::min(bytes.size(), kMaxChallengeText * 4));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(head);
    // A UTF-8 text cut short at the bound is still UTF-8.
    if (utf8.hasError() && head.size() == bytes.size()) decoded = platform::decodeAnsi(head);
    QString shown;
    for (char32_t c : decoded.toUcs4()) {
        if (isControl(c)) c = U' ';
        if (!isHiddenFormat(c)) shown.append(QString::fromUcs4(&c, 1));
    }
    shown = shown.simplified();
    if (shown.size() > kMaxChallengeText) {
        shown.truncate(kMaxChallengeText);
        // A cut at a character count can split a surrogate pair; chop drops its lone first half.
        if (shown.back().isHighSurrogate()) shown.chop(1);
    }
    return shown;
}

// CRV1:<flags>:<state>:<base64 user>:<text>; a limit of four fields keeps colons in the text. The
// state must be 1 to 256 printable ASCII bytes without spaces; the user must decode strictly from
// at most 512 base64 characters to a non-empty name with no control bytes.
std::optional<DynamicChallenge> parseDynamicChallenge(QByteArrayView reason) {
    constexpr qsizetype kMaxField = 256;
    if (!reason.startsWith("CRV1:")) return std::nullopt;
    const QList<QByteArrayView> f = splitAt(reason.sliced(5), ':', 4);
    if (f.size() < 4) return std::nullopt;
    const QByteArrayView state = f[1];
    if (state.isEmpty() || state.size() > kMaxField ||
        !std::all_of(state.begin(), state.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        return std::nullopt;
    const QByteArrayView encoded = f[2];
    if (encoded.isEmpty() || encoded.size() > kMaxField * 2 ||
        !std::all_of(encoded.begin(), encoded.end(), isBase64Char))
        return std::nullopt;
    const auto user = QByteArray::fromBase64Encoding(encoded.toByteArray(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (!user || user.decoded.isEmpty() ||
        std::any_of(user.decoded.begin(), user.decoded.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7f;
        }))
        return std::nullopt;
    return DynamicChallenge{flaggedChallenge(f[0], f[3]), state.toByteArray(), user.decoded};
}

// ---- Commands ---------------------------------------------------------------

QByteArray stateOnCommand() { return QByteArrayLiteral("state on"); }
QByteArray stateQueryCommand() { return QByteArrayLiteral("state"); }
// Negative periods become 0; e.g. 5 gives "bytecount 5".
QByteArray byteCountCommand(int seconds) {
    return "bytecount " + QByteArray::number(std::max(seconds, 0));
}
QByteArray holdReleaseCommand() { return QByteArrayLiteral("hold release"); }
// Only "state" and "state <argument>" count, not "state on" or "state off"; e.g. "state all"
// counts and "bytecount 5" does not.
bool answeredByList(QByteArrayView command) {
    return command == "state" ||
           (command.startsWith("state ") && command != "state on" && command != "state off");
}

namespace {

// A typed value as the console sends it: GBK bytes, no control character.
platform::Result<QByteArray> gbkBytes(QStringView value) {
    using Bytes = platform::Result<QByteArray>;
    // Control characters are refused before encoding, so a line break can never split one command
    // line into two.
    for (char32_t c : value.toUcs4())
        if (isControl(c))
            return Bytes::failure(platform::Failure::Refused,
                                  QStringLiteral("a control character"));
    QStringEncoder encoder = platform::ansiEncoder();
    QByteArray bytes = encoder.encode(value);
    // A character the codec cannot represent fails with firstUnencodable's text as the message.
    if (encoder.hasError())
        return Bytes::failure(platform::Failure::NotEncodable, platform::firstUnencodable(value));
    return bytes;
}

// e.g. the bytes a"b\c become "a\"b\\c", quotes included.
QByteArray quoteBytes(QByteArrayView bytes) {
    QByteArray quoted;
    quoted.reserve(bytes.size() * 2 + 2);
    quoted += '"';
    // Escaping works on bytes: a GBK trail byte may be 0x5C and is escaped
    // like any backslash, so the lexer hands back the same bytes.
    for (char c : bytes) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace

platform::Result<QByteArray> quoteArgument(QStringView value) {
    const auto bytes = gbkBytes(value);
    if (!bytes) return bytes.error();
    return quoteBytes(*bytes);
}

// Password and response are base64-encoded apart, giving SCRV1:<password>:<response>, so neither
// can bring in a colon that shifts the fields.
platform::Result<QByteArray> staticResponseCommand(QStringView password, QStringView response) {
    const auto secret = gbkBytes(password);
    if (!secret) return secret.error();
    const auto answer = gbkBytes(response);
    if (!answer) return answer.error();
    return "password \"Auth\" " +
           quoteBytes("SCRV1:" + secret->toBase64() + ':' + answer->toBase64());
}

// No encoding step: challenge.user holds the server's decoded bytes, already checked for control
// bytes by parseDynamicChallenge.
platform::Result<QByteArray> dynamicUsernameCommand(const DynamicChallenge& challenge) {
    return "username \"Auth\" " + quoteBytes(challenge.user);
}

platform::Result<QByteArray> dynamicResponseCommand(const DynamicChallenge& challenge,
                                                    QStringView response) {
    const auto answer = gbkBytes(response);
    if (!answer) return answer.error();
    // e.g. state "s1" and answer "123" give: password "Auth" "CRV1::s1::123".
    return "password \"Auth\" " + quoteBytes("CRV1::" + challenge.state + "::" + *answer);
}

platform::Result<QByteArray> pendingResponseCommand(QStringView response) {
    const auto answer = gbkBytes(response);
    if (!answer) return answer.error();
    // The response goes as base64, so it needs no quoting.
    return "cr-response " + answer->toBase64();
}

namespace {
platform::Result<QByteArray> credentialCommand(const char* verb, QStringView realm,
                                               QStringView value) {
    // An empty realm is refused; realm and value are both encoded and quoted, e.g. realm Auth and
    // user bob give: username "Auth" "bob".
    if (realm.isEmpty())
        return platform::Result<QByteArray>::failure(platform::Failure::Refused,
                                                     QStringLiteral("no realm"));
    const auto quotedRealm = quoteArgument(realm);
    if (!quotedRealm) return quotedRealm.error();
    const auto quotedValue = quoteArgument(value);
    if (!quotedValue) return quotedValue.error();
    return QByteArray(verb) + ' ' + *quotedRealm + ' ' + *quotedValue;
}
}  // namespace

platform::Result<QByteArray> usernameCommand(QStringView realm, QStringView user) {
    return credentialCommand("username", realm, user);
}

platform::Result<QByteArray> passwordCommand(QStringView realm, QStringView password) {
    return credentialCommand("password", realm, password);
}

}  // namespace engine::management
