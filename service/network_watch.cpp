/*
 * Reads rtnetlink datagrams from a socket bound to link, address and route news, and decides
 * whether they hold a change that can move the path to the server. classify builds one Classifier
 * per datagram and walks its messages with bounds-checked copies. Link, address and route messages
 * each parse their fixed part and attributes into a shared list, pass over the tunnel, and record
 * the first change that counts. The Memory that Watch passes in keeps link flags, address keys and
 * the tunnel's index across datagrams, and Watch empties it when news is lost. Coalescer turns the
 * counting changes into one due time.
 */
#include "service/network_watch.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace service::netwatch {

namespace {

// Only these two flags are compared and stored; a change of any other flag alone does not count.
constexpr unsigned kUpRunning = IFF_UP | IFF_RUNNING;

// A copy of the struct at `offset`, when all of it lies within `length`:
// the buffer may be unaligned and cut short anywhere.
template <typename T>
bool copyAt(const uint8_t* buffer, size_t length, size_t offset, T* out) {
    // Testing offset first keeps length - offset from wrapping: offset 10 with length 8 would
    // otherwise give a huge unsigned difference that passes the size test.
    if (offset > length || length - offset < sizeof(T)) return false;
    std::memcpy(out, buffer + offset, sizeof(T));
    return true;
}

// NLMSG_OK and RTA_OK take int lengths; a size_t above INT_MAX is capped here instead of being
// cast to an int value it cannot hold.
int clampInt(size_t value) { return static_cast<int>(std::min<size_t>(value, INT_MAX)); }

// NLMSG_OK compares the header's unsigned length with a signed one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
bool messageFits(const nlmsghdr& header, size_t left) { return NLMSG_OK(&header, clampInt(left)); }
#pragma GCC diagnostic pop

// One attribute of a message: its type (flags masked off) and data.
struct Attribute {
    unsigned short type = 0;
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// The attributes in [begin, begin + length), each checked with RTA_OK;
// false when one of them is cut short or its length is wrong.
bool attributes(const uint8_t* begin, size_t length, std::vector<Attribute>* out) {
    // Each step moves by the aligned rta_len, so an rta_len of 6 advances 8 bytes; RTA_OK rejects
    // an rta_len below the header's size, so a zero length cannot stall the loop.
    size_t offset = 0;
    while (offset < length) {
        rtattr header;
        if (!copyAt(begin, length, offset, &header)) return false;
        const int left = clampInt(length - offset);
        if (!RTA_OK(&header, left)) return false;
        const size_t dataOffset = offset + RTA_LENGTH(0);
        // Masking with NLA_TYPE_MASK keeps flag bits from hiding a known type; the data length
        // leaves out the 4-byte attribute header.
        out->push_back({static_cast<unsigned short>(header.rta_type & NLA_TYPE_MASK),
                        begin + dataOffset, header.rta_len - RTA_LENGTH(0)});
        offset += RTA_ALIGN(header.rta_len);
    }
    return true;
}

// The first attribute of the type wins, and a later duplicate is ignored; null when there is none.
const Attribute* find(const std::vector<Attribute>& list, unsigned short type) {
    for (const Attribute& attribute : list)
        if (attribute.type == type) return &attribute;
    return nullptr;
}

// Stops at the first NUL but never past the attribute's length, so a name without a terminator
// still ends inside the message; no attribute gives an empty name.
std::string text(const Attribute* attribute) {
    if (!attribute) return {};
    const auto* begin = reinterpret_cast<const char*>(attribute->data);
    return std::string(begin, strnlen(begin, attribute->length));
}

// 0 for any other family, which callers take as a sign to pass the message over.
size_t addressLength(int family) { return family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0; }

// Whether the prefix `prefix`/`bits` holds the address.
bool covers(const uint8_t* prefix, unsigned bits, const uint8_t* address) {
    // Compares the whole bytes, then the top `rest` bits of the next byte: for 20 bits, two bytes
    // and the top 4 bits of the third. For 32 bits rest is 0 and prefix[4] is never read.
    const unsigned whole = bits / 8;
    if (std::memcmp(prefix, address, whole) != 0) return false;
    const unsigned rest = bits % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
    return (prefix[whole] & mask) == (address[whole] & mask);
}

}  // namespace

bool Filter::setServer(const char* textAddress) {
    // IPv4 is tried first; all 16 bytes are copied, so an IPv4 address leaves its last 12 zero. On
    // failure the family and address stay as they were.
    uint8_t bytes[16] = {};
    if (inet_pton(AF_INET, textAddress, bytes) == 1) {
        serverFamily = AF_INET;
    } else if (inet_pton(AF_INET6, textAddress, bytes) == 1) {
        serverFamily = AF_INET6;
    } else {
        return false;
    }
    std::memcpy(serverAddress, bytes, sizeof serverAddress);
    return true;
}

// One datagram's messages, judged one by one against the filter and the
// memory; the first change that counts is the outcome.
struct Classifier {
    const Filter& filter;
    Memory* memory;
    Outcome outcome;
    // Attributes of the message being judged; parts() refills it for each message, and it is read
    // only until the next one.
    std::vector<Attribute> list;

    // Only the first counting change of the datagram is kept, with its index.
    void found(Cause cause, int index) {
        if (outcome.cause != Cause::None) return;
        outcome.cause = cause;
        outcome.interfaceIndex = index;
    }
    // Route messages carry no name and pass an empty one, so they are matched by index only; an
    // empty tunnelName never matches.
    bool isTunnel(int index, const std::string& name) const {
        if (filter.tunnelIndex != 0 && index == filter.tunnelIndex) return true;
        if (memory && memory->tunnelIndex_ != 0 && index == memory->tunnelIndex_) return true;
        return !filter.tunnelName.empty() && name == filter.tunnelName;
    }
    // The message's fixed part and its attributes (in `list`); false when
    // they do not fit.
    template <typename T>
    bool parts(const uint8_t* payload, size_t length, T* fixed) {
        list.clear();
        // The attributes start after the aligned fixed part; the min keeps that start inside the
        // payload, so length - size cannot wrap, and copyAt rejects a payload too short for the
        // fixed part.
        const size_t size = std::min(NLMSG_ALIGN(sizeof *fixed), length);
        return copyAt(payload, length, 0, fixed) &&
               attributes(payload + size, length - size, &list);
    }
    bool message(const nlmsghdr& header, const uint8_t* payload, size_t length);
    bool link(const nlmsghdr& header, const uint8_t* payload, size_t length);
    bool address(const nlmsghdr& header, const uint8_t* payload, size_t length);
    bool route(const nlmsghdr& header, const uint8_t* payload, size_t length);
    bool linkCounts(const ifinfomsg& link, bool gone);
    bool addressCounts(const ifaddrmsg& address, int index, bool gone);
};

bool Classifier::message(const nlmsghdr& header, const uint8_t* payload, size_t length) {
    switch (header.nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
            return link(header, payload, length);
        case RTM_NEWADDR:
        case RTM_DELADDR:
            return address(header, payload, length);
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            return route(header, payload, length);
        default:
            // Other types, NLMSG_ERROR among them, are accepted and ignored.
            return true;
    }
}

// With a memory, a link counts when its IFF_UP or IFF_RUNNING flag differs
// from the last one seen.
bool Classifier::linkCounts(const ifinfomsg& link, bool gone) {
    const unsigned flags = link.ifi_flags & kUpRunning;
    // Without a memory, a link counts when deleted, when ifi_change is all ones, or when
    // ifi_change marks up or running.
    bool counts = gone || link.ifi_change == ~0u || (link.ifi_change & kUpRunning);
    if (!memory) return counts;
    auto& known = memory->linkFlags_;
    const auto it = known.find(link.ifi_index);
    if (gone) {
        if (it != known.end()) known.erase(it);
    } else if (it != known.end()) {
        // A known link also counts when its stored bits differ, e.g. IFF_UP|IFF_RUNNING stored and
        // IFF_UP now, even with ifi_change 0.
        counts = counts || it->second != flags;
        it->second = flags;
    } else {
        // At 4096 links the map is emptied rather than grown; each link's next message then counts
        // by ifi_change alone.
        if (known.size() >= Memory::kMostEntries) known.clear();
        known.emplace(link.ifi_index, flags);
    }
    return counts;
}

bool Classifier::link(const nlmsghdr& header, const uint8_t* payload, size_t length) {
    ifinfomsg link;
    if (!parts(payload, length, &link)) return false;
    const std::string name = text(find(list, IFLA_IFNAME));
    const bool gone = header.nlmsg_type == RTM_DELLINK;
    if (isTunnel(link.ifi_index, name)) {
        // The tunnel's messages never count, but they teach the memory its index, or make it
        // forget the index on deletion, so that routes naming only the index are recognised.
        if (memory) memory->tunnelIndex_ = gone ? 0 : link.ifi_index;
        return true;
    }
    // linkCounts runs first, so dump parts still update the memory; only a change outside a dump
    // is reported.
    if (linkCounts(link, gone) && !(header.nlmsg_flags & NLM_F_MULTI))
        found(Cause::Link, link.ifi_index);
    return true;
}

// With a memory, an address counts when it is new or goes: the link, the
// prefix and the address name one address.
bool Classifier::addressCounts(const ifaddrmsg& address, int index, bool gone) {
    if (!memory) return true;
    const Attribute* value = find(list, IFA_LOCAL);
    if (!value) value = find(list, IFA_ADDRESS);
    // The key holds the family byte, the index's bytes, the prefix length, then the address
    // (IFA_LOCAL, else IFA_ADDRESS): 10 bytes for IPv4 with a 4-byte int.
    std::vector<uint8_t> key(sizeof address.ifa_family + sizeof index + 1);
    key[0] = address.ifa_family;
    std::memcpy(key.data() + 1, &index, sizeof index);
    key.back() = address.ifa_prefixlen;
    if (value) key.insert(key.end(), value->data, value->data + value->length);
    auto& known = memory->addresses_;
    if (gone) {
        // A removal counts whether or not the key was known.
        known.erase(key);
        return true;
    }
    if (known.size() >= Memory::kMostEntries) known.clear();
    // insert reports false for a key already present, so an address reported again does not count.
    return known.insert(std::move(key)).second;
}

bool Classifier::address(const nlmsghdr& header, const uint8_t* payload, size_t length) {
    ifaddrmsg address;
    if (!parts(payload, length, &address)) return false;
    if (addressLength(address.ifa_family) == 0) return true;
    const int index = static_cast<int>(address.ifa_index);
    // A message without IFA_LABEL is matched by index alone.
    if (isTunnel(index, text(find(list, IFA_LABEL)))) return true;
    if (addressCounts(address, index, header.nlmsg_type == RTM_DELADDR) &&
        !(header.nlmsg_flags & NLM_F_MULTI))
        found(Cause::Address, index);
    return true;
}

bool Classifier::route(const nlmsghdr& header, const uint8_t* payload, size_t length) {
    rtmsg route;
    if (!parts(payload, length, &route)) return false;
    const size_t bytes = addressLength(route.rtm_family);
    // Dump parts, other families and prefix lengths longer than the address are passed over; route
    // news never touches the memory.
    if ((header.nlmsg_flags & NLM_F_MULTI) || bytes == 0 || route.rtm_dst_len > bytes * 8)
        return true;
    // Routes of the local table follow the addresses; cloned ones are a
    // cache, not the routing table.
    unsigned table = route.rtm_table;
    // RTA_TABLE holds the full 32-bit table id and overrides the 8-bit rtm_table.
    if (const Attribute* t = find(list, RTA_TABLE); t && t->length == sizeof(uint32_t))
        std::memcpy(&table, t->data, sizeof(uint32_t));
    if (table == RT_TABLE_LOCAL || (route.rtm_flags & RTM_F_CLONED)) return true;
    if (route.rtm_type == RTN_LOCAL || route.rtm_type == RTN_BROADCAST ||
        route.rtm_type == RTN_ANYCAST || route.rtm_type == RTN_MULTICAST)
        return true;
    // Without a 4-byte RTA_OIF the index stays 0 and the route is never taken for the tunnel's.
    int oif = 0;
    if (const Attribute* o = find(list, RTA_OIF); o && o->length == sizeof(int))
        std::memcpy(&oif, o->data, sizeof(int));
    if (oif != 0 && isTunnel(oif, {})) return true;
    const bool serverKnown = filter.serverFamily == AF_INET || filter.serverFamily == AF_INET6;
    // Once the server's family is known, routes of the other family never count: for an IPv4
    // server, an IPv6 default route changes nothing.
    if (serverKnown && route.rtm_family != filter.serverFamily) return true;
    // A prefix length of 0 makes it a default route, whatever RTA_DST holds.
    if (route.rtm_dst_len == 0) {
        found(Cause::DefaultRoute, oif);
        return true;
    }
    const Attribute* dst = find(list, RTA_DST);
    if (serverKnown && dst && dst->length == bytes &&
        covers(dst->data, route.rtm_dst_len, filter.serverAddress))
        found(Cause::ServerRoute, oif);
    return true;
}

Outcome classify(const uint8_t* buffer, size_t length, const Filter& filter, Memory* memory) {
    Classifier classifier{filter, memory, {}, {}};
    // A null buffer gives no cause and is not marked malformed.
    if (!buffer) return classifier.outcome;
    for (size_t offset = 0; offset < length;) {
        nlmsghdr header;
        // messageFits rejects an nlmsg_len below the header or past the datagram, so each step
        // moves forward, and the first bad message ends the walk.
        if (!copyAt(buffer, length, offset, &header) || !messageFits(header, length - offset)) {
            classifier.outcome.malformed = true;
            break;
        }
        const uint8_t* payload = buffer + offset + NLMSG_HDRLEN;
        const size_t payloadLength =
            header.nlmsg_len - std::min<size_t>(header.nlmsg_len, NLMSG_HDRLEN);
        offset += NLMSG_ALIGN(header.nlmsg_len);
        // NLMSG_DONE ends a dump; nothing after it in the datagram is read.
        if (header.nlmsg_type == NLMSG_DONE) break;
        if (!classifier.message(header, payload, payloadLength)) {
            classifier.outcome.malformed = true;
            break;
        }
    }
    return classifier.outcome;
}

void Coalescer::change(int64_t nowMs) {
    // Only a burst's first change sets first_; every change moves last_.
    if (!first_) first_ = nowMs;
    last_ = nowMs;
}

std::optional<int64_t> Coalescer::dueAt() const {
    if (!first_) return std::nullopt;
    // Changes at 0, 800, 1600 and 2400 ms push the quiet end to 3400, but the trigger is due at
    // 3000, the first change plus kLongestMs.
    return std::min(last_ + kQuietMs, *first_ + kLongestMs);
}

int Coalescer::timeoutMs(int64_t nowMs) const {
    const std::optional<int64_t> due = dueAt();
    if (!due) return -1;
    // Clamped to 0 once overdue and to INT_MAX for a far time, as a timer's timeout.
    return static_cast<int>(std::clamp<int64_t>(*due - nowMs, 0, INT_MAX));
}

bool Coalescer::fire(int64_t nowMs) {
    const std::optional<int64_t> due = dueAt();
    if (!due || nowMs < *due) return false;
    // Only first_ is reset; the next change overwrites last_, so a new burst starts clean.
    first_.reset();
    return true;
}

Watch::~Watch() {
    if (fd_ >= 0) ::close(fd_);
}

platform::Result<void> Watch::open() {
    // Opening an open watch keeps its socket.
    if (fd_ >= 0) return {};
    // Non-blocking, so readAndClassify stops on EAGAIN instead of waiting.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return platform::Error::ofErrno(errno);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                        RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        ::close(fd);
        return platform::Error::ofErrno(error);
    }
    fd_ = fd;
    return {};
}

Outcome Watch::readAndClassify(const Filter& filter) {
    Outcome result;
    if (fd_ < 0) return result;
    // Keeps the first counting cause over all datagrams, and the malformed flag of any of them.
    auto note = [&](const Outcome& outcome) {
        if (!result.counts() && outcome.counts()) {
            result.cause = outcome.cause;
            result.interfaceIndex = outcome.interfaceIndex;
        }
        result.malformed = result.malformed || outcome.malformed;
    };
    auto lost = [&] {
        // What the memory knew may be out of date now.
        memory_ = Memory{};
        note({Cause::Lost, 0, false});
    };
    // Bounded, so that a flood of news does not hold the service here.
    alignas(nlmsghdr) static thread_local uint8_t buffer[64 * 1024];
    // At most 256 receives per call; anything more stays on the socket for a later call.
    for (int datagrams = 0; datagrams < 256; ++datagrams) {
        sockaddr_nl from{};
        iovec part{buffer, sizeof buffer};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(fd_, &message, 0);
        if (got < 0) {
            // A retry after EINTR still uses up one of the 256 tries.
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) {
                lost();
                continue;
            }
            break;  // EAGAIN: nothing more waits
        }
        // nl_pid 0 is the kernel; datagrams sent by other processes are dropped.
        if (from.nl_pid != 0) continue;  // not from the kernel
        // A datagram larger than the buffer arrives cut; it counts as lost news and is not
        // classified in part.
        if (message.msg_flags & MSG_TRUNC) {
            lost();
            continue;
        }
        note(classify(buffer, static_cast<size_t>(got), filter, &memory_));
    }
    return result;
}

}  // namespace service::netwatch
