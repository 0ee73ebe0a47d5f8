// The way to the VPN server, and when a change of it calls for a new
// connection. The kernel's news (network_watch.h) says that something
// changed; the kernel's own answer to "where would a packet to the server
// go" (RTM_GETROUTE, IPv4 and IPv6, policy routing included) says whether the
// way is there, and whether it is another one.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "network_watch.h"

namespace service::netpath {

// The link, gateway and source address a packet to the server leaves by.
struct Way {
    int index = 0;  // 0: none (no route, or its link is down)
    QByteArray gateway;
    QByteArray source;
    bool exists() const { return index != 0; }
    friend bool operator==(const Way&, const Way&) = default;
};

// Removes the device's neighbour entries but those set by hand (what
// `ip neigh flush dev DEVICE` does), over rtnetlink: an entry for the
// server kept from before a restart would hold the traffic back until it
// times out. The number removed.
int flushNeighbours(const std::string& device);

// Whether the kernel sends traffic for the internet at large (an address
// beyond every local network, IPv4 or IPv6) through the link `tunnelIndex`:
// the routes openvpn really set, whatever was pushed.
bool carriesDefaultRoute(int tunnelIndex);

// The kernel's way to the server of `filter` (to the internet at large while
// the server is not known), never through the tunnel's own device.
Way wayTo(const netwatch::Filter& filter);

// The kernel's news while one openvpn runs, and what to do about it. While
// openvpn is connected (and a moment after: what it does as it connects is
// its own), a change of the way calls for a new connection once the way is
// there, but for UDP: the server still knows the client and follows it to
// a new address (peer-id, from openvpn 2.4 on), so the traffic resumes by
// itself (a server that forgot it, or cannot follow it, is found out by
// openvpn's ping-restart, which also ends every longer outage). While openvpn is not connected,
// only a way that came back or changed does, and only while openvpn waits between two tries (it may
// wait long before the next one); a try under way is left alone: it may be
// waiting for the operator's password.
class Changes {
public:
    using WayOf = std::function<Way(const netwatch::Filter&)>;
    static constexpr int64_t kSettleMs = 2000;

    explicit Changes(WayOf wayOf = wayTo);

    void sawServer(const QByteArray& address, bool overUdp);
    void sawDevice(const std::string& device);
    void connected(int64_t nowMs);
    void reconnecting();
    // News of the kernel (a change that counts, already classified).
    void news(const netwatch::Outcome& outcome, int64_t nowMs);
    // Why a new connection is due now (empty when none is), and whether
    // openvpn was connected: else it may be waiting out a pause between its
    // tries, which no signal cuts short.
    struct Due {
        QString why{};
        bool connected = false;
        // While openvpn is connected: the way went (or came back with no
        // new connection needed), for the log.
        bool lost = false;
        bool back = false;
    };
    Due due(int64_t nowMs);
    // When to ask due() next; nothing while no news waits.
    std::optional<int64_t> dueAt() const { return coalescer_.dueAt(); }
    const netwatch::Filter& filter() const { return filter_; }

private:
    QString because() const;

    WayOf wayOf_;
    netwatch::Filter filter_;
    netwatch::Coalescer coalescer_;
    netwatch::Cause cause_ = netwatch::Cause::None;
    bool connected_ = false;
    int64_t settledAt_ = 0;
    Way way_;  // the way when last asked
    bool overUdp_ = false;
    bool pausing_ = false;  // between a failed try and the next
};

}  // namespace service::netpath
