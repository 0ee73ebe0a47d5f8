#pragma once

// Whether a connected tunnel still hears from its server. openvpn's
// management interface reports the received and sent byte counts every few
// seconds (">BYTECOUNT:<in>,<out>", after "bytecount 5") and each change of
// state (">STATE:...,CONNECTED,..."). While the state is CONNECTED and the
// received count has not grown for more than twice the ping interval, the
// server has stopped answering even its pings: the tunnel is unresponsive.
// No input or output happens here; times are passed in, in milliseconds of
// one monotonic clock.

#include <QStringView>
#include <QtGlobal>
#include <optional>

namespace engine {

// The ping interval, in seconds, that a list of openvpn options sets:
// comma-separated as a PUSH_REPLY carries them ("route-gateway 10.214.0.1,
// ping 10,ping-restart 60"), or a single option as a configuration line
// holds it ("keepalive 10 60"). "ping N" and "keepalive N M" give N; without
// either, "ping-restart M" gives M / 2, so that twice the interval is the
// silence after which openvpn itself restarts. The last option wins, as in
// openvpn. Nothing when none of them is there, or its seconds are not a
// whole number from 1 to 86400 (0 switches the pings off).
std::optional<int> pingIntervalOf(QStringView options);

// The ping interval of a PUSH_REPLY that a line holds, as openvpn logs it
// ("PUSH: Received control message: 'PUSH_REPLY,...,ping 10,...'") or as
// the management interface passes it on (">INFO:", ">LOG:"). Nothing when
// the line holds no PUSH_REPLY or it sets no interval.
std::optional<int> pushReplyPingInterval(QStringView line);

// The ping interval of a session: what the last PUSH_REPLY in the log's
// text sets (openvpn logs it from verb 3 on), else what the configuration's
// "ping", "keepalive" and "ping-restart" lines set; nothing when neither
// says.
std::optional<int> sessionPingInterval(QStringView configText, QStringView logText);

class TunnelLiveness {
public:
    // The ping interval when neither the server nor the configuration set one.
    static constexpr int kDefaultPingSeconds = 20;

    struct Verdict {
        bool unresponsive = false;
        // While CONNECTED: whole seconds since data last came from the
        // server (or since the state became CONNECTED, when none came
        // since); 0 in any other state.
        int silentSeconds = 0;
        friend bool operator==(const Verdict&, const Verdict&) = default;
    };

    // openvpn's state name, e.g. "CONNECTED", "RECONNECTING", "EXITING".
    void onState(QStringView state, qint64 nowMs);
    // The counts of one ">BYTECOUNT:" line. The first count is a baseline;
    // a received count that grows is data from the server, and one that
    // falls (openvpn started a new session) counts as data too.
    void onByteCount(quint64 in, quint64 out, qint64 nowMs);
    // A pushed or configured interval; the last one given counts. Seconds
    // below 1 are ignored.
    void onPingInterval(int seconds);
    // The service said the way to the server went (true) or came back
    // (false): while it is gone the connection is not answering, until data
    // comes again or the state changes.
    void onWayLost(bool lost);

    int pingSeconds() const { return pingSeconds_; }
    // Connected, and the way to the server is lost: nothing came since the
    // service said so.
    bool wayLost() const { return connected_ && wayLost_; }
    Verdict verdict(qint64 nowMs) const;

private:
    bool connected_ = false;
    qint64 lastDataMs_ = 0;
    std::optional<quint64> lastIn_;
    int pingSeconds_ = kDefaultPingSeconds;
    bool wayLost_ = false;
};

}  // namespace engine
