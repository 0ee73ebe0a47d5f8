#include "engine/management_protocol.h"

#include <QList>
#include <QStringEncoder>
#include <algorithm>
#include <array>

namespace engine::management {

namespace {

// Latest Unix time a QDateTime shows with a four-digit year (9999-12-31).
constexpr qint64 kMaxTime = 253402300799;
constexpr qsizetype kMaxText = 256;  // descriptions and messages kept
constexpr size_t kMaxPending = 64;   // commands waiting for their reply

bool isDigits(QByteArrayView text, qsizetype maxDigits) {
    if (text.isEmpty() || text.size() > maxDigits) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<quint64> unsignedNumber(QByteArrayView text) {
    if (!isDigits(text, 20)) return std::nullopt;
    bool ok = false;
    const quint64 value = text.toULongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<qint64> unixTime(QByteArrayView text) {
    const auto value = unsignedNumber(text);
    if (!value || *value > quint64(kMaxTime)) return std::nullopt;
    return qint64(*value);
}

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

QList<QByteArrayView> splitFields(QByteArrayView line, qsizetype maxFields) {
    QList<QByteArrayView> fields;
    qsizetype from = 0;
    while (fields.size() < maxFields - 1) {
        const qsizetype comma = line.indexOf(',', from);
        if (comma < 0) break;
        fields.append(line.sliced(from, comma - from));
        from = comma + 1;
    }
    fields.append(line.sliced(from));
    return fields;
}

// <time>,<name>,<description>,<local ipv4>,<remote>,<remote port>,<local>,
// <local port>,<local ipv6>[,...]: only the first two are required.
std::optional<StateReport> parseState(QByteArrayView line, bool live) {
    const QList<QByteArrayView> f = splitFields(line, 10);
    if (f.size() < 2) return std::nullopt;
    const auto time = unixTime(f[0]);
    if (!time || !isStateName(f[1])) return std::nullopt;
    StateReport report;
    report.live = live;
    report.time = *time;
    report.name = QString::fromLatin1(f[1]);
    if (f.size() > 2) report.description = text(f[2]);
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
        if (!isAddressText(f[8], 45) || !f[8].contains(':')) return std::nullopt;
        report.localIpv6 = QString::fromLatin1(f[8]);
    }
    return report;
}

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
    if (!text.startsWith('\'')) return std::nullopt;
    const qsizetype close = text.indexOf('\'', 1);
    if (close < 2 || close > 65) return std::nullopt;
    const QByteArrayView realm = text.sliced(1, close - 1);
    if (!std::all_of(realm.begin(), realm.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
        return std::nullopt;
    *rest = text.sliced(close + 1);
    return QString::fromLatin1(realm);
}

// Need '<realm>' username/password | Need '<realm>' password |
// Verification Failed: '<realm>' [reason]. Static and dynamic challenges and
// auth tokens are not used by the console and give nothing.
std::optional<Event> parsePassword(QByteArrayView payload) {
    QByteArrayView rest;
    if (payload.startsWith("Need ")) {
        const auto realm = quotedRealm(payload.sliced(5), &rest);
        if (!realm) return std::nullopt;
        if (rest == " username/password") return PasswordRequest{*realm, true};
        if (rest == " password") return PasswordRequest{*realm, false};
        return std::nullopt;
    }
    if (payload.startsWith("Verification Failed: ")) {
        const auto realm = quotedRealm(payload.sliced(21), &rest);
        if (!realm || rest.contains("CRV1")) return std::nullopt;
        return VerificationFailed{*realm};
    }
    return std::nullopt;
}

std::optional<Event> parseLog(QByteArrayView payload) {
    const QList<QByteArrayView> f = splitFields(payload, 3);
    if (f.size() < 3) return std::nullopt;
    const auto time = unixTime(f[0]);
    if (!time) return std::nullopt;
    return LogLine{*time, text(f[1]), text(f[2])};
}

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
    if (type == "HOLD") return Hold{};
    if (type == "FATAL") return Fatal{text(payload)};
    if (type == "INFO") return Info{text(payload)};
    if (type == "LOG") return parseLog(payload);
    return std::nullopt;
}

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::optional<Event> parseLine(QByteArrayView line) {
    if (line.startsWith('>')) return parseRealtime(line);
    if (line.startsWith("SUCCESS:")) return Reply{true, text(line.sliced(8)).trimmed()};
    if (line.startsWith("ERROR:")) return Reply{false, text(line.sliced(6)).trimmed()};
    if (line == "END") return ReplyEnd{};
    if (auto report = parseState(line, false)) return *report;
    return std::nullopt;
}

// ---- State ----------------------------------------------------------------

StateColour colourOf(TunnelState state) {
    switch (state) {
        case TunnelState::Connecting:
        case TunnelState::Reconnecting:
            return StateColour::Yellow;
        case TunnelState::Connected:
            return StateColour::Green;
        case TunnelState::AuthFailed:
            return StateColour::Red;
        case TunnelState::Disconnected:
        case TunnelState::Exited:
            break;
    }
    return StateColour::Grey;
}

QString stateText(TunnelState state, const QString& address) {
    switch (state) {
        case TunnelState::Disconnected:
            break;
        case TunnelState::Connecting:
            return QStringLiteral("正在连接...");
        case TunnelState::Connected:
            return address.isEmpty() ? QStringLiteral("已连接")
                                     : QStringLiteral("已连接：") + address;
        case TunnelState::Reconnecting:
            return QStringLiteral("正在重新连接...");
        case TunnelState::AuthFailed:
            return QStringLiteral("登录失败：帐号或密码错误");
        case TunnelState::Exited:
            return QStringLiteral("已断开");
    }
    return QStringLiteral("未连接");
}

QString stateText(const TunnelDetails& details) {
    return stateText(details.state, details.assignedAddress);
}

std::optional<TunnelState> tunnelStateFor(const StateReport& report) {
    static constexpr std::array<QStringView, 9> kConnecting = {
        u"CONNECTING", u"WAIT",        u"AUTH",    u"GET_CONFIG",  u"ASSIGN_IP",
        u"ADD_ROUTES", u"TCP_CONNECT", u"RESOLVE", u"AUTH_PENDING"};
    const bool authFailure = report.description == u"auth-failure";
    if (std::find(kConnecting.begin(), kConnecting.end(), report.name) != kConnecting.end())
        return TunnelState::Connecting;
    if (report.name == u"CONNECTED") return TunnelState::Connected;
    if (report.name == u"RECONNECTING")
        return authFailure ? TunnelState::AuthFailed : TunnelState::Reconnecting;
    if (report.name == u"EXITING")
        return authFailure ? TunnelState::AuthFailed : TunnelState::Exited;
    return std::nullopt;
}

QString readableBytes(quint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    static constexpr std::array<const char*, 6> kUnits = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes) / 1024.0;
    size_t unit = 0;
    // Decide on the rounded figure, so that 1048575 bytes read "1.0 MB".
    while (unit + 1 < kUnits.size() && value >= 1023.95) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', 1) + u' ' + QString::fromLatin1(kUnits[unit]);
}

QString toolTipText(const TunnelDetails& details) {
    QStringList lines{stateText(details)};
    if (details.state == TunnelState::Connected && !details.remoteAddress.isEmpty()) {
        const QString host = details.remoteAddress.contains(u':')
                                 ? u'[' + details.remoteAddress + u']'
                                 : details.remoteAddress;
        lines << (details.remotePort
                      ? QStringLiteral("服务器：%1:%2").arg(host).arg(details.remotePort)
                      : QStringLiteral("服务器：%1").arg(host));
    }
    if (details.state == TunnelState::Connected && !details.nameServers.isEmpty())
        lines << QStringLiteral("DNS服务器：") + details.nameServers.join(QStringLiteral(", "));
    if (details.connectedSince.isValid())
        lines << QStringLiteral("连接时间：") +
                     details.connectedSince.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (details.state != TunnelState::Disconnected && (details.bytesIn || details.bytesOut))
        lines << QStringLiteral("接收：%1，发送：%2")
                     .arg(readableBytes(details.bytesIn), readableBytes(details.bytesOut));
    return lines.join(u'\n');
}

// ---- Tracker ----------------------------------------------------------------

void Tracker::commandSent(QByteArrayView command) {
    // "state", "state all", "state <n>" and "state on all" answer with a list.
    const bool list = command == "state" || (command.startsWith("state ") &&
                                             command != "state on" && command != "state off");
    pending_.push_back(list ? Expect::List : Expect::Single);
    if (pending_.size() > kMaxPending) pending_.pop_front();
}

Tracker::Outcome Tracker::feed(QByteArrayView line) {
    Outcome outcome;
    const std::optional<Event> event = parseLine(line);
    if (!event) return outcome;
    if (const auto* report = std::get_if<StateReport>(&*event)) {
        const bool answer = !pending_.empty() && pending_.front() == Expect::List;
        if (report->live || answer) outcome = apply(*report);
    } else if (std::holds_alternative<Reply>(*event)) {
        if (!pending_.empty()) pending_.pop_front();
    } else if (std::holds_alternative<ReplyEnd>(*event)) {
        if (!pending_.empty() && pending_.front() == Expect::List) pending_.pop_front();
    } else if (const auto* count = std::get_if<ByteCount>(&*event)) {
        outcome.detailsChanged = details_.bytesIn != count->in || details_.bytesOut != count->out;
        details_.bytesIn = count->in;
        details_.bytesOut = count->out;
    } else if (const auto* request = std::get_if<PasswordRequest>(&*event)) {
        outcome.passwordRequest = *request;
    } else if (const auto* failed = std::get_if<VerificationFailed>(&*event)) {
        if (failed->realm == u"Auth" && details_.state != TunnelState::AuthFailed) {
            const QString before = stateText(details_);
            details_.state = TunnelState::AuthFailed;
            details_.assignedAddress.clear();
            details_.connectedSince = {};
            outcome.authFailed = true;
            outcome.detailsChanged = true;
            outcome.stateChanged = stateText(details_) != before;
        }
    } else if (std::holds_alternative<Hold>(*event)) {
        outcome.holdReleaseWanted = true;
    } else if (const auto* fatal = std::get_if<Fatal>(&*event)) {
        details_.lastFatal = fatal->message;
        outcome.detailsChanged = true;
    }
    return outcome;
}

Tracker::Outcome Tracker::apply(const StateReport& report) {
    Outcome outcome;
    const std::optional<TunnelState> state = tunnelStateFor(report);
    if (!state) return outcome;  // an unknown state keeps the last known one
    const QString before = stateText(details_);
    outcome.authFailed = *state == TunnelState::AuthFailed && details_.state != *state;
    details_.state = *state;
    details_.engineState = report.name;
    if (*state == TunnelState::Connected) {
        details_.assignedAddress = report.localIpv4.isEmpty() ? report.localIpv6 : report.localIpv4;
        details_.remoteAddress = report.remoteAddress;
        details_.remotePort = report.remotePort;
        details_.connectedSince = QDateTime::fromSecsSinceEpoch(report.time);
        outcome.connectedReported = true;
    } else {
        details_.nameServers.clear();
        details_.assignedAddress.clear();
        details_.remoteAddress.clear();
        details_.remotePort = 0;
        details_.connectedSince = {};
    }
    outcome.detailsChanged = true;
    outcome.stateChanged = stateText(details_) != before;
    return outcome;
}

bool Tracker::setNameServers(const QStringList& servers) {
    const QStringList kept = details_.state == TunnelState::Connected ? servers : QStringList();
    if (kept == details_.nameServers) return false;
    details_.nameServers = kept;
    return true;
}

Tracker::Outcome Tracker::reset(bool keepAuthFailure) {
    Outcome outcome;
    const QString before = stateText(details_);
    const bool failed = details_.state == TunnelState::AuthFailed;
    details_ = {};
    if (keepAuthFailure && failed) details_.state = TunnelState::AuthFailed;
    pending_.clear();
    outcome.stateChanged = stateText(details_) != before;
    outcome.detailsChanged = true;
    return outcome;
}

// ---- Commands ---------------------------------------------------------------

QByteArray stateOnCommand() { return QByteArrayLiteral("state on"); }
QByteArray stateQueryCommand() { return QByteArrayLiteral("state"); }
QByteArray byteCountCommand(int seconds) {
    return "bytecount " + QByteArray::number(std::max(seconds, 0));
}
QByteArray holdReleaseCommand() { return QByteArrayLiteral("hold release"); }

std::optional<QByteArray> quoteArgument(QStringView value) {
    for (char32_t c : value.toUcs4())
        if (isControl(c)) return std::nullopt;
    QStringEncoder encoder("GBK", QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder.encode(value);
    if (encoder.hasError()) return std::nullopt;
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

namespace {
std::optional<QByteArray> credentialCommand(const char* verb, QStringView realm,
                                            QStringView value) {
    const auto quotedRealm = quoteArgument(realm);
    const auto quotedValue = quoteArgument(value);
    if (realm.isEmpty() || !quotedRealm || !quotedValue) return std::nullopt;
    return QByteArray(verb) + ' ' + *quotedRealm + ' ' + *quotedValue;
}
}  // namespace

std::optional<QByteArray> usernameCommand(QStringView realm, QStringView user) {
    return credentialCommand("username", realm, user);
}

std::optional<QByteArray> passwordCommand(QStringView realm, QStringView password) {
    return credentialCommand("password", realm, password);
}

}  // namespace engine::management
