#include "network_path.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace service::netpath {

namespace {

// An address beyond every local network, for the way to the internet at
// large (documentation range, never assigned).
constexpr uint8_t kSomewhere[4] = {192, 0, 2, 1};
constexpr uint8_t kSomewhere6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// A request or answer of rtnetlink: the fixed part T and its attributes.
template <typename T>
struct Message {
    nlmsghdr header;
    T body;
    char attributes[512];
};

// The kernel answers a request while it is sent (a dump's next part while
// the last one is read): the answer is there when asked for, and a wait
// for it, on the service's loop, is bounded to a moment.
constexpr suseconds_t kAnswerBoundUs = 50000;

int routeSocket() {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    timeval bound{0, kAnswerBoundUs};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return fd;
}

template <typename T>
bool sendTo(int fd, const Message<T>& message) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(fd, &message, message.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel) >= 0;
}

// Whether the link can carry traffic: its operational state is not down
// (unknown counts as up, as for some virtual links).
bool linkUp(int index) {
    char name[IF_NAMESIZE + 1] = {};
    if (!if_indextoname(static_cast<unsigned>(index), name)) return false;
    FILE* f = fopen(("/sys/class/net/" + std::string(name) + "/operstate").c_str(), "re");
    if (!f) return true;
    char state[32] = {};
    const bool read = fgets(state, sizeof state, f) != nullptr;
    fclose(f);
    return !read || strncmp(state, "down", 4) != 0;
}

Message<rtmsg> routeRequest(int family, const uint8_t* address) {
    Message<rtmsg> request{};
    const int length = family == AF_INET6 ? 16 : 4;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.rtm_family = static_cast<unsigned char>(family);
    request.body.rtm_dst_len = static_cast<unsigned char>(length * 8);
    rtattr attribute{};
    attribute.rta_type = RTA_DST;
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    memcpy(request.attributes, &attribute, sizeof attribute);
    memcpy(request.attributes + RTA_LENGTH(0), address, static_cast<size_t>(length));
    request.header.nlmsg_len =
        static_cast<unsigned>(offsetof(Message<rtmsg>, attributes) + RTA_ALIGN(attribute.rta_len));
    return request;
}

// The kernel's answer: RTM_NEWROUTE with the link, gateway and source.
Way wayIn(const char* buffer, ssize_t length, int family) {
    nlmsghdr header{};
    if (length < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(rtmsg)))) return {};
    memcpy(&header, buffer, sizeof header);
    if (header.nlmsg_type != RTM_NEWROUTE || header.nlmsg_len > static_cast<size_t>(length))
        return {};
    rtmsg route{};
    memcpy(&route, buffer + NLMSG_HDRLEN, sizeof route);
    if (route.rtm_type != RTN_UNICAST) return {};
    Way way;
    char text[INET6_ADDRSTRLEN] = {};
    for (size_t at = NLMSG_LENGTH(sizeof(rtmsg)); at + sizeof(rtattr) <= header.nlmsg_len;) {
        rtattr attribute{};
        memcpy(&attribute, buffer + at, sizeof attribute);
        if (attribute.rta_len < sizeof(rtattr) || at + attribute.rta_len > header.nlmsg_len) break;
        const char* data = buffer + at + RTA_LENGTH(0);
        const size_t size = attribute.rta_len - RTA_LENGTH(0);
        if (attribute.rta_type == RTA_OIF && size >= sizeof(int))
            memcpy(&way.index, data, sizeof(int));
        if ((attribute.rta_type == RTA_GATEWAY || attribute.rta_type == RTA_PREFSRC) &&
            size == (family == AF_INET6 ? 16U : 4U) && inet_ntop(family, data, text, sizeof text))
            (attribute.rta_type == RTA_GATEWAY ? way.gateway : way.source) = text;
        at += RTA_ALIGN(attribute.rta_len);
    }
    return way;
}

// The device's neighbour entries that were not set by hand: each as the
// delete request that removes it.
std::vector<Message<ndmsg>> neighboursOf(int fd, int index) {
    Message<ndmsg> dump{};
    dump.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    dump.header.nlmsg_type = RTM_GETNEIGH;
    dump.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    dump.body.ndm_ifindex = index;
    std::vector<Message<ndmsg>> found;
    if (!sendTo(fd, dump)) return found;
    std::vector<char> buffer(32768);
    for (bool done = false; !done;) {
        const ssize_t length = recv(fd, buffer.data(), buffer.size(), 0);
        if (length <= 0) break;
        for (size_t at = 0; at + sizeof(nlmsghdr) <= static_cast<size_t>(length);) {
            nlmsghdr header{};
            memcpy(&header, buffer.data() + at, sizeof header);
            if (header.nlmsg_len < sizeof header ||
                at + header.nlmsg_len > static_cast<size_t>(length))
                return found;
            if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) done = true;
            if (header.nlmsg_type == RTM_NEWNEIGH &&
                header.nlmsg_len >= NLMSG_LENGTH(sizeof(ndmsg)) &&
                header.nlmsg_len <= sizeof(Message<ndmsg>)) {
                Message<ndmsg> entry{};
                memcpy(&entry, buffer.data() + at, header.nlmsg_len);
                if (entry.body.ndm_ifindex == index &&
                    !(entry.body.ndm_state & (NUD_PERMANENT | NUD_NOARP))) {
                    entry.header.nlmsg_type = RTM_DELNEIGH;
                    entry.header.nlmsg_flags = NLM_F_REQUEST;
                    found.push_back(entry);
                }
            }
            at += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
    return found;
}

}  // namespace

int flushNeighbours(const std::string& device) {
    const int index = device.empty() ? 0 : static_cast<int>(if_nametoindex(device.c_str()));
    if (index == 0) return 0;
    const int fd = routeSocket();
    if (fd < 0) return 0;
    int removed = 0;
    for (const Message<ndmsg>& entry : neighboursOf(fd, index))
        if (sendTo(fd, entry)) ++removed;
    close(fd);
    return removed;
}

namespace {

// The kernel's route to one address, whatever link it leaves by.
Way routeTo(int family, const uint8_t* address) {
    const int fd = routeSocket();
    if (fd < 0) return {};
    char buffer[4096];
    ssize_t length = -1;
    if (sendTo(fd, routeRequest(family, address))) length = recv(fd, buffer, sizeof buffer, 0);
    close(fd);
    return wayIn(buffer, length, family);
}

}  // namespace

bool carriesDefaultRoute(int tunnelIndex) {
    return tunnelIndex > 0 && (routeTo(AF_INET, kSomewhere).index == tunnelIndex ||
                               routeTo(AF_INET6, kSomewhere6).index == tunnelIndex);
}

Way wayTo(const netwatch::Filter& filter) {
    const bool known = filter.serverFamily == AF_INET || filter.serverFamily == AF_INET6;
    const int family = known ? filter.serverFamily : AF_INET;
    Way way = routeTo(family, known ? filter.serverAddress : kSomewhere);
    if (way.index == filter.tunnelIndex ||
        (!filter.tunnelName.empty() &&
         way.index == static_cast<int>(if_nametoindex(filter.tunnelName.c_str()))) ||
        (way.exists() && !linkUp(way.index)))
        return {};
    return way;
}

Changes::Changes(WayOf wayOf) : wayOf_(std::move(wayOf)) { way_ = wayOf_(filter_); }

// openvpn names the server as each try begins.
void Changes::sawServer(const QByteArray& address, bool overUdp) {
    overUdp_ = overUdp;
    pausing_ = false;
    if (filter_.setServer(address.constData())) way_ = wayOf_(filter_);
}

void Changes::sawDevice(const std::string& device) {
    filter_.tunnelName = device;
    filter_.tunnelIndex = device.empty() ? 0 : static_cast<int>(if_nametoindex(device.c_str()));
}

void Changes::connected(int64_t nowMs) {
    connected_ = true;
    settledAt_ = nowMs + kSettleMs;
    coalescer_ = {};
    way_ = wayOf_(filter_);
}

void Changes::reconnecting() {
    connected_ = false;
    pausing_ = true;
    coalescer_ = {};
    way_ = wayOf_(filter_);
}

void Changes::news(const netwatch::Outcome& outcome, int64_t nowMs) {
    if (!outcome.counts() || (connected_ && nowMs < settledAt_)) return;
    // A link or address elsewhere (a container's bridge, a second adapter)
    // is not on the way to the server.
    const bool ofALink =
        outcome.cause == netwatch::Cause::Link || outcome.cause == netwatch::Cause::Address;
    if (ofALink && way_.exists() && outcome.interfaceIndex != 0 &&
        outcome.interfaceIndex != way_.index)
        return;
    cause_ = outcome.cause;
    coalescer_.change(nowMs);
}

Changes::Due Changes::due(int64_t nowMs) {
    if (!coalescer_.fire(nowMs)) return {};
    const Way before = way_;
    way_ = wayOf_(filter_);
    // No way yet (the link is down, the new network has no address or
    // route yet): the news that brings one triggers.
    if (!way_.exists()) return {.lost = connected_ && before.exists()};
    if (connected_ && overUdp_) return {.back = !before.exists()};
    if (connected_) {
        connected_ = false;  // until openvpn is connected again
        return {because(), true};
    }
    if (!pausing_ || (before.exists() && before == way_)) return {};
    return {because(), false};
}

QString Changes::because() const {
    switch (cause_) {
        case netwatch::Cause::Link:
            return QStringLiteral("网络连接断开或恢复");
        case netwatch::Cause::Address:
            return QStringLiteral("本机地址改变");
        case netwatch::Cause::DefaultRoute:
            return QStringLiteral("默认路由改变");
        case netwatch::Cause::ServerRoute:
            return QStringLiteral("到服务器的路由改变");
        case netwatch::Cause::Lost:
        case netwatch::Cause::None:
            break;
    }
    return QStringLiteral("内核的网络通知过多");
}

}  // namespace service::netpath
