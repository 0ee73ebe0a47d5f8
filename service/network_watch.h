// The kernel's news of the network (rtnetlink), filtered for what can change
// the path to the VPN server: a link other than the tunnel going up, down,
// away or coming, an address added or removed on such a link, a default
// route or a route to the server appearing or going. A burst of such news
// becomes one trigger, so that the service restarts openvpn's connection
// once, at once, instead of waiting for openvpn's own ping timeout.
//
// The tunnel's own device comes and goes with every connection, and openvpn
// itself adds (and removes) the routes of the tunnel and a host route to the
// server: whoever acts on a trigger watches only while the connection is up
// and settled, or it restarts the connection it just made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/result.h"

namespace service::netwatch {

// What is not news: the tunnel's device, and where the server is.
struct Filter {
    int tunnelIndex = 0;     // the tunnel's interface index; 0 when not known
    std::string tunnelName;  // its name, e.g. "tap0"; empty when not known
    // Routes name their link by index only: with the name alone, the
    // tunnel's routes are known once a Memory learnt its index from a
    // message that names it.
    // The server's address: AF_INET (4 bytes used) or AF_INET6 (16 bytes);
    // AF_UNSPEC (0) when not known, and then a default route of either
    // family counts.
    int serverFamily = 0;
    uint8_t serverAddress[16] = {};
    // Sets the server's address from its text ("10.213.0.1", "2001:db8::1");
    // false (and nothing set) for anything else.
    bool setServer(const char* text);
};

enum class Cause {
    None,          // nothing that counts
    Link,          // a link went up or down, came or went
    Address,       // an address was added or removed
    DefaultRoute,  // a default route appeared or went
    ServerRoute,   // a route that covers the server's address appeared or went
    Lost,          // the kernel dropped news (the socket's buffer overran)
};

struct Outcome {
    Cause cause = Cause::None;  // the first change that counts
    int interfaceIndex = 0;     // the link it concerns; 0 when none
    // A message was cut short or its lengths did not add up; the messages
    // before it were read, nothing after it.
    bool malformed = false;
    bool counts() const { return cause != Cause::None; }
};

// Reads one datagram of rtnetlink messages (RTM_NEWLINK, RTM_DELLINK,
// RTM_NEWADDR, RTM_DELADDR, RTM_NEWROUTE, RTM_DELROUTE; others are passed
// over) and says whether it holds a change that counts. Never reads past
// `length`; the buffer needs no alignment. Without a memory each message is
// judged alone: a link counts when it came or went or its IFF_UP or
// IFF_RUNNING flag changed (ifi_change), every address added or removed
// counts. Parts of a dump (NLM_F_MULTI) only fill the memory.
class Memory;
struct Classifier;
Outcome classify(const uint8_t* buffer, size_t length, const Filter& filter,
                 Memory* memory = nullptr);

// What earlier news told: the up and running flags of each link, the
// addresses there are, the tunnel's index once a message named it. With it,
// a link's message counts when these flags differ from the last ones seen
// (the kernel reports a lost carrier without marking the flag as changed),
// and an address the kernel reports again (an IPv6 address whose lifetime a
// router advertisement renewed) does not count again.
class Memory {
public:
    static constexpr size_t kMostEntries = 4096;

private:
    friend struct Classifier;
    std::map<int, unsigned> linkFlags_;
    std::set<std::vector<uint8_t>> addresses_;
    int tunnelIndex_ = 0;
};

// Turns a burst of changes into one trigger: it is due kQuietMs after the
// last change of the burst, and at the latest kLongestMs after its first.
// Times are milliseconds of one monotonic clock.
class Coalescer {
public:
    static constexpr int64_t kQuietMs = 1000;
    static constexpr int64_t kLongestMs = 3000;

    void change(int64_t nowMs);
    // When the trigger is due; nothing while no change waits.
    std::optional<int64_t> dueAt() const;
    // Milliseconds until it is due, for a timer: -1 while no change waits,
    // 0 when due.
    int timeoutMs(int64_t nowMs) const;
    // True once when the trigger is due; the burst is then over.
    bool fire(int64_t nowMs);

private:
    std::optional<int64_t> first_;
    int64_t last_ = 0;
};

// The rtnetlink socket, bound to the news of links, IPv4 and IPv6 addresses
// and routes. Non-blocking: its fd is watched on the event loop, then read.
class Watch {
public:
    Watch() = default;
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Opened, or why not (the errno of socket() or bind()).
    platform::Result<void> open();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Reads every datagram waiting and classifies each one against the
    // watch's memory: the first change that counts, Cause::Lost when the
    // kernel dropped news or a datagram did not fit. Datagrams that do not
    // come from the kernel are passed over.
    Outcome readAndClassify(const Filter& filter);

private:
    int fd_ = -1;
    Memory memory_;
};

}  // namespace service::netwatch
