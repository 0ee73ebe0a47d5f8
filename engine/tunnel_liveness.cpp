/*
 * Works out how often openvpn pings in a session and judges, from state and byte-count news,
 * whether the tunnel has gone quiet. The interval comes from the last PUSH_REPLY in the log when
 * it names one, else from the ping options in the configuration text. TunnelLiveness takes that
 * interval through onPingInterval. onState, onByteCount and onWayLost feed the time of the last
 * incoming data and the lost-way flag, and verdict reads both.
 */
#include "engine/tunnel_liveness.h"

#include <QList>
#include <QStringList>
#include <algorithm>

namespace engine {

namespace {

constexpr int kMaxPingSeconds = 86400;

// The seconds of an option's argument: a whole number from 0 to the most
// openvpn takes; nothing for anything else.
std::optional<int> seconds(QStringView word) {
    // Six digits at most keeps value from overflowing int before the range check.
    if (word.isEmpty() || word.size() > 6) return std::nullopt;
    int value = 0;
    for (QChar c : word) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > kMaxPingSeconds) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int> pingIntervalOf(QStringView options) {
    std::optional<int> ping;
    std::optional<int> restart;
    for (QStringView option : options.split(u',')) {
        const auto words = option.trimmed().split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        const QStringView name = words.first();
        if (name == u"ping" && words.size() == 2) {
            ping = seconds(words[1]);
        } else if (name == u"keepalive" && words.size() == 3) {
            ping = seconds(words[1]);
            restart = seconds(words[2]);
        } else if (name == u"ping-restart" && words.size() == 2) {
            restart = seconds(words[1]);
        }
    }
    // A later option overrides an earlier one, an explicit ping wins over ping-restart, and ping 0
    // gives nothing. Without a ping, half the restart time is used: "ping-restart 60" gives 30,
    // and "keepalive 10 60" gives 10. A restart below 2 gives nothing.
    if (ping) return *ping > 0 ? ping : std::nullopt;
    if (restart && *restart >= 2) return *restart / 2;
    return std::nullopt;
}

std::optional<int> pushReplyPingInterval(QStringView line) {
    static constexpr QStringView kTag = u"PUSH_REPLY";
    const qsizetype at = line.indexOf(kTag);
    if (at < 0) return std::nullopt;
    QStringView options = line.sliced(at + kTag.size());
    // openvpn quotes the control message in its log line.
    const qsizetype quote = options.indexOf(u'\'');
    // Cutting at the first quote keeps the text after the quoted message from being read as
    // options.
    if (quote >= 0) options.truncate(quote);
    return pingIntervalOf(options);
}

std::optional<int> sessionPingInterval(QStringView configText, QStringView logText) {
    // Walks the log lines from the end backwards, so only the most recent PUSH_REPLY counts.
    for (qsizetype end = logText.size(); end > 0;) {
        const qsizetype start = logText.lastIndexOf(u'\n', end - 1) + 1;
        const QStringView line = logText.sliced(start, end - start);
        if (line.contains(u"PUSH_REPLY")) {
            if (const auto pushed = pushReplyPingInterval(line)) return pushed;
            break;  // the server set none: the configuration's holds
        }
        end = start - 1;
    }
    QStringList options;
    for (QStringView line : configText.split(u'\n')) {
        line = line.trimmed();
        // Options written with a leading "--", as on a command line, are taken too; each matching
        // line becomes one comma-separated option.
        if (line.startsWith(u"--")) line = line.sliced(2);
        const QStringView word = line.left(line.indexOf(u' '));
        if (word == u"ping" || word == u"keepalive" || word == u"ping-restart")
            options << line.toString();
    }
    return pingIntervalOf(options.join(u','));
}

void TunnelLiveness::onState(QStringView state, qint64 nowMs) {
    const bool connected = state == u"CONNECTED";
    // Entering CONNECTED restarts the silence clock, so time spent connecting is not counted as
    // silence.
    if (connected && !connected_) lastDataMs_ = nowMs;
    if (connected != connected_) wayLost_ = false;
    connected_ = connected;
}

void TunnelLiveness::onByteCount(quint64 in, quint64 /*out*/, qint64 nowMs) {
    // The first byte count only sets the baseline; silence ends only when the incoming count
    // changes, and outgoing bytes are ignored.
    if (lastIn_ && in != *lastIn_) {
        lastDataMs_ = nowMs;
        wayLost_ = false;
    }
    lastIn_ = in;
}

void TunnelLiveness::onWayLost(bool lost) { wayLost_ = lost; }

void TunnelLiveness::onPingInterval(int seconds) {
    if (seconds >= 1) pingSeconds_ = std::min(seconds, kMaxPingSeconds);
}

TunnelLiveness::Verdict TunnelLiveness::verdict(qint64 nowMs) const {
    if (!connected_) return {};
    const qint64 silentMs = std::max<qint64>(0, nowMs - lastDataMs_);
    // Silence counts as lost after twice the ping interval: with 10-second pings, 20001 ms of
    // silence fails. The reported silent seconds are capped at 2^30 to fit an int.
    const qint64 limitMs = 2 * qint64(pingSeconds_) * 1000;
    return {silentMs > limitMs || wayLost_, int(std::min<qint64>(silentMs / 1000, 1 << 30))};
}

}  // namespace engine
