/*
 * Checks the rtnetlink classifier and its helpers: the Message class and the link, address and
 * route builders lay out datagrams byte for byte, and classify reads them against a Filter that
 * names the tunnel and, where known, the server, with an optional Memory of earlier news. Each row
 * states which Cause the first message that counts gives and for which interface, or that a broken
 * datagram is marked malformed. Every datagram is copied to a buffer of its exact size, so reads
 * past the end show up. The Coalescer rows drive change and fire millisecond by millisecond to pin
 * down when a burst of changes becomes one trigger and what timeout poll gets. The last slot opens
 * a real Watch and checks its socket's flags, skipping where no rtnetlink socket may be made.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <QTest>
#include <cstring>
#include <vector>

#include "service/network_watch.h"

using namespace service::netwatch;

namespace {

// One netlink message, laid out as the kernel lays it out: the header, the
// family's fixed part, then attributes, each padded to four bytes.
class Message {
public:
    // The type and flags wait here until bytes() writes the header; the body starts empty and
    // grows only through fixed and attribute.
    explicit Message(uint16_t type, uint16_t flags = 0) : type_(type), flags_(flags) {}
    template <typename T>
    Message& fixed(const T& body) {
        // The struct is copied whole, as it sits in memory, and append then pads the body to four
        // bytes, so the first attribute starts at NLMSG_ALIGN of the struct's size.
        append(&body, sizeof body);
        return *this;
    }
    Message& attribute(unsigned short type, const void* data, size_t length) {
        rtattr header{};
        // rta_len counts the four-byte header and the data but not the padding that append adds
        // afterwards. For example, "eth0" with its NUL is 5 bytes, giving rta_len 9, while the
        // body grows by 12.
        header.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
        header.rta_type = type;
        append(&header, sizeof header);
        append(data, length);
        return *this;
    }
    Message& text(unsigned short type, const char* value) {
        // The NUL is sent as part of the value. A row that needs a name without its NUL calls
        // attribute directly instead.
        return attribute(type, value, std::strlen(value) + 1);
    }
    QByteArray bytes() const {
        nlmsghdr header{};
        // The length comes from the already padded body, so it is always a multiple of four. A
        // second message joined with + therefore starts at the next aligned offset, as in a batch.
        header.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + body_.size());
        header.nlmsg_type = type_;
        header.nlmsg_flags = flags_;
        QByteArray out(reinterpret_cast<const char*>(&header), sizeof header);
        out += body_;
        return out;
    }

private:
    // Padding after every piece keeps each following header on a four-byte boundary.
    void append(const void* data, size_t length) {
        body_.append(static_cast<const char*>(data), static_cast<qsizetype>(length));
        while (body_.size() % 4 != 0) body_ += '\0';
    }
    // body_ holds everything after the netlink header, and between calls its size is always a
    // multiple of four.
    uint16_t type_;
    uint16_t flags_;
    QByteArray body_;
};

// flags is the link's state after the news and change is the mask of flags that moved. The rows
// below pass ~0u for a link that is new.
QByteArray link(uint16_t type, int index, unsigned flags, unsigned change,
                const char* name = nullptr, uint16_t messageFlags = 0) {
    ifinfomsg body{};
    body.ifi_family = AF_UNSPEC;
    body.ifi_index = index;
    body.ifi_flags = flags;
    body.ifi_change = change;
    Message message(type, messageFlags);
    message.fixed(body);
    if (name) message.text(IFLA_IFNAME, name);
    return message.bytes();
}

QByteArray address(uint16_t type, const char* text, int index, unsigned char prefix,
                   const char* label = nullptr, uint16_t messageFlags = 0) {
    uint8_t bytes[16] = {};
    // Text that parses as IPv4 fills four bytes; anything else is read again as IPv6.
    const int family = inet_pton(AF_INET, text, bytes) == 1 ? AF_INET : AF_INET6;
    if (family == AF_INET6) inet_pton(AF_INET6, text, bytes);
    ifaddrmsg body{};
    body.ifa_family = static_cast<unsigned char>(family);
    body.ifa_prefixlen = prefix;
    body.ifa_index = static_cast<unsigned>(index);
    Message message(type, messageFlags);
    message.fixed(body);
    const size_t length = family == AF_INET ? 4 : 16;
    message.attribute(IFA_ADDRESS, bytes, length);
    // IFA_LOCAL goes only into IPv4 messages, so an IPv6 message carries IFA_ADDRESS alone.
    if (family == AF_INET) message.attribute(IFA_LOCAL, bytes, length);
    if (label) message.text(IFA_LABEL, label);
    return message.bytes();
}

// Braced lists fill these fields in order. {7} only moves the route to interface 7, while {2,
// RT_TABLE_LOCAL} keeps interface 2 and changes the table. An oif of 0 leaves RTA_OIF out
// altogether.
struct RouteOptions {
    int oif = 2;
    unsigned char table = RT_TABLE_MAIN;
    unsigned flags = 0;
    unsigned char kind = RTN_UNICAST;
};

// "default" or "<address>/<bits>"; "v6 default" for IPv6's.
QByteArray route(uint16_t type, const char* destination, RouteOptions options = {}) {
    rtmsg body{};
    body.rtm_table = options.table;
    body.rtm_protocol = RTPROT_BOOT;
    body.rtm_scope = RT_SCOPE_UNIVERSE;
    body.rtm_type = options.kind;
    body.rtm_flags = options.flags;
    Message message(type);
    const QByteArray spec(destination);
    uint8_t bytes[16] = {};
    size_t length = 0;
    // A default route has destination length 0 and no RTA_DST attribute, since length stays 0.
    if (spec == "default") {
        body.rtm_family = AF_INET;
    } else if (spec == "v6 default") {
        body.rtm_family = AF_INET6;
    } else {
        const QList<QByteArray> parts = spec.split('/');
        const QByteArray host = parts.value(0);
        body.rtm_dst_len = static_cast<unsigned char>(parts.value(1).toInt());
        if (inet_pton(AF_INET, host.constData(), bytes) == 1) {
            body.rtm_family = AF_INET;
            length = 4;
        } else {
            inet_pton(AF_INET6, host.constData(), bytes);
            body.rtm_family = AF_INET6;
            length = 16;
        }
    }
    // The fixed part is appended only after its family and prefix length have been set from the
    // text.
    message.fixed(body);
    if (length) message.attribute(RTA_DST, bytes, length);
    if (options.oif) message.attribute(RTA_OIF, &options.oif, sizeof options.oif);
    return message.bytes();
}

// Interface 7, named tap0, is the tunnel throughout. A null server leaves the filter without one,
// as the "server not known" rows need.
Filter tunnelFilter(const char* server = "10.213.0.1", int index = 7) {
    Filter filter;
    filter.tunnelIndex = index;
    filter.tunnelName = "tap0";
    if (server) filter.setServer(server);
    return filter;
}

// The bytes in a buffer of their own, of exactly their size, so that a read
// past the end is caught by AddressSanitizer.
Outcome classifyExact(const QByteArray& bytes, const Filter& filter, Memory* memory = nullptr) {
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    return classify(exact.data(), exact.size(), filter, memory);
}

// Link 2 (eth0) with IFF_UP in the change mask and no flags left means it went down. It serves as
// a row of its own and as filler after messages that must come first.
const QByteArray kEthDown = link(RTM_NEWLINK, 2, 0, IFF_UP, "eth0");

}  // namespace

class TestNetworkWatch final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void whatCounts_data();
    void whatCounts();
    void brokenDatagrams_data();
    void brokenDatagrams();
    void everyCutStaysWithinTheBuffer();
    void memoryOfEarlierNews_data();
    void memoryOfEarlierNews();
    void serverAddressText_data();
    void serverAddressText();
    void burstsBecomeOneTrigger_data();
    void burstsBecomeOneTrigger();
    void timeoutForPoll_data();
    void timeoutForPoll();
    void theSocketOpens();
};

// Every row gives a datagram, the server text, the expected cause and the interface index, which
// is 0 wherever nothing counts.
void TestNetworkWatch::whatCounts_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("server");  // empty: not known
    QTest::addColumn<int>("cause");
    QTest::addColumn<int>("interfaceIndex");
    const QString v4 = QStringLiteral("10.213.0.1");
    const QString v6 = QStringLiteral("2001:db8::1");
    const int none = int(Cause::None);
    const int linkCause = int(Cause::Link);
    const int addressCause = int(Cause::Address);
    const int defaultRoute = int(Cause::DefaultRoute);
    const int serverRoute = int(Cause::ServerRoute);

    QTest::newRow("empty") << QByteArray() << v4 << none << 0;
    QTest::newRow("link goes down") << kEthDown << v4 << linkCause << 2;
    // Only IFF_RUNNING changed: losing the carrier counts just like going down.
    QTest::newRow("link loses its carrier")
        << link(RTM_NEWLINK, 2, IFF_UP, IFF_RUNNING, "eth0") << v4 << linkCause << 2;
    QTest::newRow("link comes up")
        << link(RTM_NEWLINK, 3, IFF_UP | IFF_RUNNING, IFF_UP, "wlan0") << v4 << linkCause << 3;
    // IFF_PROMISC alone in the change mask does not count.
    QTest::newRow("promiscuous only")
        << link(RTM_NEWLINK, 2, IFF_UP | IFF_RUNNING | IFF_PROMISC, IFF_PROMISC, "eth0") << v4
        << none << 0;
    // A change mask of 0 reports the flags without news, and without a Memory that does not count.
    QTest::newRow("other attributes changed")
        << link(RTM_NEWLINK, 2, IFF_UP | IFF_RUNNING, 0, "eth0") << v4 << none << 0;
    QTest::newRow("new link") << link(RTM_NEWLINK, 4, 0, ~0u, "usb0") << v4 << linkCause << 4;
    QTest::newRow("link removed") << link(RTM_DELLINK, 4, 0, 0, "usb0") << v4 << linkCause << 4;
    // The tunnel is recognised by index 7, or by the name tap0 at any index, and its news never
    // counts.
    QTest::newRow("tunnel by index goes down")
        << link(RTM_NEWLINK, 7, 0, IFF_UP, "tap0") << v4 << none << 0;
    QTest::newRow("tunnel by name") << link(RTM_NEWLINK, 9, 0, ~0u, "tap0") << v4 << none << 0;
    QTest::newRow("tunnel removed") << link(RTM_DELLINK, 7, 0, 0) << v4 << none << 0;
    // The name attribute is four bytes with no NUL, so the name is read within the attribute's
    // length; it is still the tunnel.
    QTest::newRow("tunnel's name without its NUL")
        << Message(RTM_NEWLINK)
               .fixed(ifinfomsg{AF_UNSPEC, 0, 0, 9, 0, IFF_UP})
               .attribute(IFLA_IFNAME, "tap0", 4)
               .bytes()
        << v4 << none << 0;
    // tap01 begins with the tunnel's name, but a longer name is another device.
    QTest::newRow("a longer name is not the tunnel")
        << link(RTM_NEWLINK, 9, 0, IFF_UP, "tap01") << v4 << linkCause << 9;

    QTest::newRow("address added")
        << address(RTM_NEWADDR, "192.168.1.20", 2, 24) << v4 << addressCause << 2;
    QTest::newRow("address removed")
        << address(RTM_DELADDR, "192.168.1.20", 2, 24) << v4 << addressCause << 2;
    QTest::newRow("IPv6 address added")
        << address(RTM_NEWADDR, "2001:db8:1::20", 3, 64) << v4 << addressCause << 3;
    // An address on interface 7, or one labelled tap0 on another interface, belongs to the tunnel.
    QTest::newRow("address on the tunnel")
        << address(RTM_NEWADDR, "10.214.0.2", 7, 24) << v4 << none << 0;
    QTest::newRow("address labelled as the tunnel")
        << address(RTM_NEWADDR, "10.214.0.2", 9, 24, "tap0") << v4 << none << 0;

    QTest::newRow("default route appears")
        << route(RTM_NEWROUTE, "default") << v4 << defaultRoute << 2;
    QTest::newRow("default route goes")
        << route(RTM_DELROUTE, "default") << v4 << defaultRoute << 2;
    QTest::newRow("default route through the tunnel")
        << route(RTM_NEWROUTE, "default", {7}) << v4 << none << 0;
    QTest::newRow("half of the addresses through the tunnel")
        << route(RTM_NEWROUTE, "0.0.0.0/1", {7}) << v4 << none << 0;
    QTest::newRow("half of the addresses elsewhere")
        << route(RTM_NEWROUTE, "0.0.0.0/1") << v4 << serverRoute << 2;
    // With oif 0 there is no RTA_OIF. The route still counts, but with interface index 0.
    QTest::newRow("default route without a link")
        << route(RTM_NEWROUTE, "default", {0}) << v4 << defaultRoute << 0;
    QTest::newRow("host route to the server")
        << route(RTM_NEWROUTE, "10.213.0.1/32") << v4 << serverRoute << 2;
    QTest::newRow("network holding the server")
        << route(RTM_DELROUTE, "10.0.0.0/8") << v4 << serverRoute << 2;
    // The /31 starting one below the server holds it, while the one starting one above holds only
    // the next two addresses, so the odd last prefix bit matters.
    QTest::newRow("odd prefix holding the server")
        << route(RTM_NEWROUTE, "10.213.0.0/31") << v4 << serverRoute << 2;
    QTest::newRow("odd prefix beside the server")
        << route(RTM_NEWROUTE, "10.213.0.2/31") << v4 << none << 0;
    QTest::newRow("host route to another address")
        << route(RTM_NEWROUTE, "10.213.0.2/32") << v4 << none << 0;
    QTest::newRow("other network") << route(RTM_NEWROUTE, "192.168.1.0/24") << v4 << none << 0;
    // An IPv6 default route does not count against an IPv4 server. With no server known, a default
    // route of either family counts but a route to one address does not.
    QTest::newRow("IPv6 default, IPv4 server")
        << route(RTM_NEWROUTE, "v6 default") << v4 << none << 0;
    QTest::newRow("IPv6 default, server not known")
        << route(RTM_NEWROUTE, "v6 default") << QString() << defaultRoute << 2;
    QTest::newRow("IPv4 default, server not known")
        << route(RTM_NEWROUTE, "default") << QString() << defaultRoute << 2;
    QTest::newRow("route to an address, server not known")
        << route(RTM_NEWROUTE, "10.213.0.1/32") << QString() << none << 0;
    QTest::newRow("IPv6 network holding the server")
        << route(RTM_NEWROUTE, "2001:db8::/32") << v6 << serverRoute << 2;
    QTest::newRow("IPv6 default, IPv6 server")
        << route(RTM_DELROUTE, "v6 default") << v6 << defaultRoute << 2;
    // Routes in the local table, cloned routes and broadcast routes do not count, even when they
    // reach the server.
    QTest::newRow("local table") << route(RTM_NEWROUTE, "10.213.0.1/32", {2, RT_TABLE_LOCAL}) << v4
                                 << none << 0;
    QTest::newRow("cloned route") << route(RTM_NEWROUTE, "default",
                                           {2, RT_TABLE_MAIN, RTM_F_CLONED})
                                  << v4 << none << 0;
    QTest::newRow("broadcast route")
        << route(RTM_NEWROUTE, "10.213.0.1/32", {2, RT_TABLE_MAIN, 0, RTN_BROADCAST}) << v4 << none
        << 0;

    // Reading stops at the first message that counts. The tunnel's link and route are passed over,
    // the address removal on interface 3 is returned, and eth0's message after it is never
    // reached.
    QTest::newRow("first that counts in a batch")
        << link(RTM_NEWLINK, 7, 0, IFF_UP, "tap0") + route(RTM_NEWROUTE, "0.0.0.0/1", {7}) +
               address(RTM_DELADDR, "192.168.1.20", 3, 24) + kEthDown
        << v4 << addressCause << 3;
    // Nothing after NLMSG_DONE is read, so the eth0 news behind it counts for nothing. fixed(0)
    // gives the DONE message a four-byte body.
    QTest::newRow("nothing after the end of a dump")
        << Message(NLMSG_DONE).fixed(0).bytes() + kEthDown << v4 << none << 0;
    // Neighbour, error and no-op messages are skipped without marking the datagram malformed; the
    // no-op has no body at all.
    QTest::newRow("other kinds of message")
        << Message(RTM_NEWNEIGH).fixed(ndmsg{}).bytes() +
               Message(NLMSG_ERROR).fixed(nlmsgerr{}).bytes() + Message(NLMSG_NOOP).bytes()
        << v4 << none << 0;
    // NLM_F_MULTI marks part of a dump, which without a Memory does not count.
    QTest::newRow("dumped link") << link(RTM_NEWLINK, 2, 0, IFF_UP, "eth0", NLM_F_MULTI) << v4
                                 << none << 0;
}

void TestNetworkWatch::whatCounts() {
    QFETCH(QByteArray, datagram);
    QFETCH(QString, server);
    QFETCH(int, cause);
    QFETCH(int, interfaceIndex);
    const Filter filter = tunnelFilter(server.isEmpty() ? nullptr : qPrintable(server));
    const Outcome outcome = classifyExact(datagram, filter);
    QCOMPARE(int(outcome.cause), cause);
    QCOMPARE(outcome.interfaceIndex, interfaceIndex);
    // counts() must agree with the cause column in every row, and none of these datagrams is
    // malformed.
    QCOMPARE(outcome.counts(), cause != int(Cause::None));
    QVERIFY(!outcome.malformed);
}

// Every row here must come out malformed; the counts column says whether a message before the
// break had already counted.
void TestNetworkWatch::brokenDatagrams_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("counts");  // what came before the break
    const QByteArray down = kEthDown;
    // Overwrites nlmsg_len, the header's first four bytes, in host byte order as netlink has it.
    auto withLength = [](QByteArray bytes, uint32_t length) {
        std::memcpy(bytes.data(), &length, sizeof length);
        return bytes;
    };
    // Ten bytes are fewer than the 16-byte header.
    QTest::newRow("header cut short") << down.left(10) << false;
    QTest::newRow("length past the end") << withLength(down, uint32_t(down.size() + 4)) << false;
    // 8 does not even cover the header it belongs to.
    QTest::newRow("length below the header") << withLength(down, 8) << false;
    QTest::newRow("huge length") << withLength(down, 0xffffffffu) << false;
    // The message ends four bytes into the 16 bytes of ifinfomsg.
    QTest::newRow("body shorter than its fixed part")
        << withLength(down.left(NLMSG_HDRLEN + 4), NLMSG_HDRLEN + 4) << false;
    QByteArray longAttribute = down;
    // 16 bytes of header plus the 16 of ifinfomsg put the first attribute, and its rta_len, at
    // offset 32.
    const int attributeAt = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg));
    // 200 is more than what is left of the message after offset 32.
    const unsigned short tooLong = 200;
    std::memcpy(longAttribute.data() + attributeAt, &tooLong, sizeof tooLong);
    QTest::newRow("attribute past the message") << longAttribute << false;
    QByteArray shortAttribute = down;
    // 2 is below the four-byte rtattr header.
    const unsigned short tooShort = 2;
    std::memcpy(shortAttribute.data() + attributeAt, &tooShort, sizeof tooShort);
    QTest::newRow("attribute below its header") << shortAttribute << false;
    // The whole first copy counts as Link before the cut second copy marks the datagram malformed,
    // so both counts and malformed hold.
    QTest::newRow("good message, then a cut one") << down + down.left(20) << true;
    // Three trailing bytes are too few for another header.
    QTest::newRow("good message, then stray bytes") << down + QByteArray("\x01\x02\x03", 3) << true;
    // chopped(2) drops the last two bytes of RTA_OIF while nlmsg_len still counts them.
    QTest::newRow("route with a cut attribute")
        << route(RTM_NEWROUTE, "default").chopped(2) << false;
}

void TestNetworkWatch::brokenDatagrams() {
    QFETCH(QByteArray, datagram);
    QFETCH(bool, counts);
    const Outcome outcome = classifyExact(datagram, tunnelFilter());
    QVERIFY(outcome.malformed);
    QCOMPARE(outcome.counts(), counts);
}

// Every length a read could be cut to, at every alignment: nothing is read
// past the end (AddressSanitizer watches), and the parts before the cut that
// count are still seen.
void TestNetworkWatch::everyCutStaysWithinTheBuffer() {
    // In order: the tunnel's link (passed over), an IPv6 address on interface 3 (Address), a route
    // holding the server and kEthDown. Only the address can be the first that counts, so every cut
    // gives None before it is whole and Address after.
    const QByteArray whole = link(RTM_NEWLINK, 7, 0, IFF_UP, "tap0") +
                             address(RTM_NEWADDR, "2001:db8:1::20", 3, 64, "eth1") +
                             route(RTM_NEWROUTE, "10.0.0.0/8") + kEthDown;
    const Filter filter = tunnelFilter();
    for (int cut = 0; cut <= whole.size(); ++cut) {
        for (int shift = 0; shift < 4; ++shift) {
            // The shift bytes in front place the datagram at offsets 0 to 3, so misaligned headers
            // are read too; the vector still ends exactly at the cut.
            std::vector<uint8_t> bytes(size_t(shift + cut));
            if (cut > 0) std::memcpy(bytes.data() + shift, whole.constData(), size_t(cut));
            Memory memory;
            // Odd shifts pass a fresh Memory, so cuts are tried both with and without one.
            const Outcome outcome =
                classify(bytes.data() + shift, size_t(cut), filter, shift % 2 ? &memory : nullptr);
            QVERIFY(outcome.cause == Cause::None || outcome.cause == Cause::Address);
        }
    }
    QCOMPARE(classifyExact(whole, filter).cause, Cause::Address);
    QCOMPARE(classify(nullptr, 0, filter).cause, Cause::None);
}

// With a memory, in order: whether each datagram counts.
void TestNetworkWatch::memoryOfEarlierNews_data() {
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<QList<bool>>("counts");
    QTest::addColumn<int>("tunnelIndex");  // the filter's; 0: by name only
    // Both messages have change 0, so only the flags a Memory kept tell that the carrier went. The
    // sequence gives upRunning new, upOnly news, upOnly again no news, and upRunning news.
    const QByteArray upRunning = link(RTM_NEWLINK, 2, IFF_UP | IFF_RUNNING, 0, "eth0");
    const QByteArray upOnly = link(RTM_NEWLINK, 2, IFF_UP, 0, "eth0");
    QTest::newRow("carrier lost without a changed flag")
        << QList<QByteArray>{upRunning, upOnly, upOnly, upRunning}
        << QList<bool>{false, true, false, true} << 7;
    // A non-zero change mask counts each time, whatever the Memory holds.
    QTest::newRow("flag changes still count")
        << QList<QByteArray>{kEthDown, kEthDown} << QList<bool>{true, true} << 7;
    const QByteArray added = address(RTM_NEWADDR, "2001:db8:1::20", 2, 64);
    const QByteArray removed = address(RTM_DELADDR, "2001:db8:1::20", 2, 64);
    // A repeated RTM_NEWADDR is not news. Each removal counts, and the address counts again once
    // re-added after a removal.
    QTest::newRow("an address reported again")
        << QList<QByteArray>{added, added, removed, removed, added}
        << QList<bool>{true, false, true, true, true} << 7;
    // An address is remembered together with its interface and prefix, so interface 3 or /128
    // makes it new.
    QTest::newRow("same address, other link or prefix")
        << QList<QByteArray>{added, address(RTM_NEWADDR, "2001:db8:1::20", 3, 64),
                             address(RTM_NEWADDR, "2001:db8:1::20", 2, 128)}
        << QList<bool>{true, true, true} << 7;
    // Dumped messages only fill the Memory. The later plain report of the same address is then old
    // news, while upOnly against the dumped up-and-running eth0 is news.
    QTest::newRow("a dump only fills the memory")
        << QList<QByteArray>{address(RTM_NEWADDR, "192.168.1.20", 2, 24, nullptr, NLM_F_MULTI),
                             link(RTM_NEWLINK, 2, IFF_UP | IFF_RUNNING, 0, "eth0", NLM_F_MULTI),
                             address(RTM_NEWADDR, "192.168.1.20", 2, 24), upOnly}
        << QList<bool>{false, false, false, true} << 7;
    // After RTM_DELLINK nothing is kept for interface 2, so upOnly is a first report and does not
    // count.
    QTest::newRow("a removed link is forgotten")
        << QList<QByteArray>{upRunning, link(RTM_DELLINK, 2, 0, 0, "eth0"), upOnly}
        << QList<bool>{false, true, false} << 7;
    // The tunnel's index is learnt from a message that names it; its routes
    // are then passed over, until the device goes.
    QTest::newRow("tunnel's index learnt from its name")
        << QList<QByteArray>{route(RTM_NEWROUTE, "default", {9}),
                             link(RTM_NEWLINK, 9, IFF_UP, ~0u, "tap0"),
                             route(RTM_NEWROUTE, "default", {9}),
                             link(RTM_DELLINK, 9, 0, 0, "tap0"),
                             route(RTM_DELROUTE, "default", {9})}
        << QList<bool>{true, false, false, false, true} << 0;
}

void TestNetworkWatch::memoryOfEarlierNews() {
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(QList<bool>, counts);
    QFETCH(int, tunnelIndex);
    const Filter filter = tunnelFilter("10.213.0.1", tunnelIndex);
    // One Memory lasts for all of a row's datagrams, in order.
    Memory memory;
    QList<bool> seen;
    for (const QByteArray& datagram : datagrams) {
        const Outcome outcome = classifyExact(datagram, filter, &memory);
        QVERIFY(!outcome.malformed);
        seen << outcome.counts();
    }
    QCOMPARE(seen, counts);
}

void TestNetworkWatch::serverAddressText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("family");  // 0: refused
    QTest::newRow("IPv4") << "10.213.0.1" << AF_INET;
    QTest::newRow("IPv6") << "2001:db8::1" << AF_INET6;
    // An IPv4-mapped IPv6 address stays AF_INET6.
    QTest::newRow("IPv4 in IPv6") << "::ffff:10.213.0.1" << AF_INET6;
    QTest::newRow("name") << "vpn.example.com" << 0;
    QTest::newRow("empty") << "" << 0;
    // Text with a port is refused rather than cut at the colon.
    QTest::newRow("with a port") << "10.213.0.1:1194" << 0;
}

void TestNetworkWatch::serverAddressText() {
    QFETCH(QString, text);
    QFETCH(int, family);
    Filter filter;
    // A known first byte, which a refused text must leave as it was.
    filter.serverAddress[0] = 0x55;
    QCOMPARE(filter.setServer(text.toLatin1().constData()), family != 0);
    QCOMPARE(filter.serverFamily, family);
    if (family == 0) QCOMPARE(filter.serverAddress[0], uint8_t(0x55));
}

// Changes at the given milliseconds; the times the trigger fires, with the
// clock checked every millisecond (a due trigger fires before a change of
// the same millisecond is taken).
void TestNetworkWatch::burstsBecomeOneTrigger_data() {
    QTest::addColumn<QList<int>>("changes");
    QTest::addColumn<QList<int>>("fires");
    QTest::newRow("none") << QList<int>{} << QList<int>{};
    // One change fires after a quiet second: 100 + 1000 = 1100.
    QTest::newRow("one change") << QList<int>{100} << QList<int>{1100};
    // Each change restarts the quiet second, so the last change at 901 gives 1901.
    QTest::newRow("a burst") << QList<int>{100, 400, 900, 901} << QList<int>{1901};
    QTest::newRow("just under a second apart") << QList<int>{0, 999} << QList<int>{1999};
    // At 1000 the trigger from 0 is due and fires before that millisecond's change, which then
    // starts a new wait ending at 2000.
    QTest::newRow("a second apart") << QList<int>{0, 1000} << QList<int>{1000, 2000};
    QTest::newRow("two bursts") << QList<int>{0, 200, 5000, 5300} << QList<int>{1200, 6300};
    QList<int> steady;
    for (int ms = 0; ms <= 5000; ms += 500) steady << ms;
    // Changes every 500 ms never leave a quiet second, so the first change bounds the wait at 0 +
    // 3000. The change at 3000 arrives after that fire and starts the next burst, which ends at
    // 6000 both ways: 3000 + 3000, and the last change 5000 + 1000.
    QTest::newRow("steady news: at most 3 s after the first") << steady << QList<int>{3000, 6000};
    // The last change at 2700 would wait until 3700, but the 3000 bound from the first change
    // comes sooner.
    QTest::newRow("last change within the 3 s")
        << QList<int>{0, 900, 1800, 2700} << QList<int>{3000};
}

void TestNetworkWatch::burstsBecomeOneTrigger() {
    QFETCH(QList<int>, changes);
    QFETCH(QList<int>, fires);
    Coalescer coalescer;
    QList<int> seen;
    // fire is asked before each millisecond's changes, following the rule above. The 20 s span
    // lets every row drain.
    for (int ms = 0; ms <= 20000; ++ms) {
        if (coalescer.fire(ms)) seen << ms;
        for (int change : changes)
            if (change == ms) coalescer.change(ms);
    }
    QCOMPARE(seen, fires);
    // Nothing is left due once every burst has fired.
    QVERIFY(!coalescer.dueAt());
}

void TestNetworkWatch::timeoutForPoll_data() {
    QTest::addColumn<QList<int>>("changes");
    QTest::addColumn<int>("now");
    QTest::addColumn<int>("timeout");
    // -1 means nothing is pending, which in poll's terms is a wait without end.
    QTest::newRow("nothing waits") << QList<int>{} << 0 << -1;
    // The quiet second from 0, asked at 300, has 700 ms left.
    QTest::newRow("quiet time left") << QList<int>{0} << 300 << 700;
    // The quiet second would end at 3500, but the bound from the first change ends at 3000,
    // leaving 400 ms from 2600.
    QTest::newRow("bound by the first change") << QList<int>{0, 2500} << 2600 << 400;
    // An overdue trigger gives 0, not a negative timeout.
    QTest::newRow("overdue") << QList<int>{0} << 5000 << 0;
}

void TestNetworkWatch::timeoutForPoll() {
    QFETCH(QList<int>, changes);
    QFETCH(int, now);
    QFETCH(int, timeout);
    Coalescer coalescer;
    for (int change : changes) coalescer.change(change);
    QCOMPARE(coalescer.timeoutMs(now), timeout);
}

void TestNetworkWatch::theSocketOpens() {
    Watch watch;
    // Before open, a read does not fail and gives None.
    QVERIFY(!watch.isOpen());
    QCOMPARE(watch.readAndClassify(tunnelFilter()).cause, Cause::None);
    const auto opened = watch.open();
    const int error = opened ? 0 : opened.error().error;
    // These errors mean the environment allows no rtnetlink socket, so the test is skipped; any
    // other error fails it with its detail.
    if (error == EPERM || error == EACCES || error == EAFNOSUPPORT || error == EPROTONOSUPPORT)
        QSKIP("no rtnetlink socket here");
    QVERIFY2(opened, qPrintable(opened.detail()));
    QVERIFY(watch.fd() >= 0);
    // The socket must be both non-blocking and close-on-exec.
    QVERIFY(fcntl(watch.fd(), F_GETFL) & O_NONBLOCK);
    QVERIFY(fcntl(watch.fd(), F_GETFD) & FD_CLOEXEC);
    // Non-blocking: with or without news waiting, the read returns.
    const Outcome outcome = watch.readAndClassify(tunnelFilter());
    QVERIFY(!outcome.malformed);
    QVERIFY(watch.open());  // already open
}

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestNetworkWatch)
#include "tst_network_watch.moc"
