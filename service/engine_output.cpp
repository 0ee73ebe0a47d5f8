/*
 * Turns one line of openvpn's output into an Event by testing, in a fixed order, whether openvpn's
 * own words open it; the first test that matches decides. The helpers check a device name or
 * address character by character, and anything outside the allowed characters yields an empty
 * value, so no event is given. explanation() maps some kinds to a log sentence. ReopenAfterDrop
 * carries the one piece of state, whether the tunnel has come up, across the events it is fed in
 * order.
 */
#include "engine_output.h"

#include <array>
#include <string_view>

#include "profile/service_contract.h"

namespace service::engine_output {

namespace {

using contract::words;
using namespace contract::problem;

// What is kept of a server's question (openvpn's own line is shorter).
constexpr qsizetype kMaxChallenge = 4096;

constexpr QByteArrayView kLoginAnswer = "AUTH: Received control message: ";
constexpr QByteArrayView kDevice = "TUN/TAP device ";

// The lines that name the server as a try begins and goes on.
constexpr std::array<QByteArrayView, 7> kLinkRemote{
    "TCP/UDP: Preserving recently used remote address: ",
    "Attempting to establish TCP connection with ",
    "UDPv4 link remote: ",
    "UDPv6 link remote: ",
    "TCPv4_CLIENT link remote: ",
    "TCPv6_CLIENT link remote: ",
    "TCP connection established with "};

bool deviceNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// "TUN/TAP device tap0 opened": the device's name, or empty when none a
// device could have.
QByteArray deviceOf(QByteArrayView line) {
    // The 7 is the length of " opened": "TUN/TAP device tap0 opened" has 26 bytes, so the name
    // starts at 15 and is 26 - 15 - 7 = 4 bytes long, "tap0".
    if (!line.startsWith(kDevice) || !line.endsWith(" opened")) return {};
    const QByteArrayView name = line.sliced(kDevice.size(), line.size() - kDevice.size() - 7);
    // A Linux interface name holds at most 15 characters.
    if (name.isEmpty() || name.size() > 15) return {};
    for (const char c : name)
        if (!deviceNameChar(c)) return {};
    return name.toByteArray();
}

// "[AF_INET]10.0.0.1:1194" or "[AF_INET6]2001:db8::1:1194": the address,
// or empty.
QByteArray addressOf(QByteArrayView text) {
    for (const QByteArrayView tag : {QByteArrayView("[AF_INET]"), QByteArrayView("[AF_INET6]")}) {
        if (!text.startsWith(tag)) continue;
        const QByteArrayView rest = text.sliced(tag.size());
        const qsizetype colon = rest.lastIndexOf(':');
        if (colon <= 0 || colon == rest.size() - 1) return {};
        for (const char c : rest.sliced(colon + 1))
            if (c < '0' || c > '9') return {};
        const QByteArrayView address = rest.first(colon);
        // Only hex digits, dots and colons pass, enough for IPv4 and IPv6 text.
        for (const char c : address)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == '.' || c == ':'))
                return {};
        return address.toByteArray();
    }
    return {};
}

QByteArray serverOf(QByteArrayView line) {
    // The first matching opening decides: if its rest is no address, no other opening is tried.
    for (const QByteArrayView head : kLinkRemote)
        if (line.startsWith(head)) return addressOf(line.sliced(head.size()));
    return {};
}

Event loginAnswer(QByteArrayView message) {
    // Any control message but AUTH_FAILED counts as an answer that refused nothing.
    if (!message.startsWith("AUTH_FAILED")) return {Kind::LoginAnswered, {}};
    if (message.startsWith("AUTH_FAILED,CRV1:"))
        return {
            Kind::Challenge,
            message.sliced(12).first(std::min(message.size() - 12, kMaxChallenge)).toByteArray()};
    if (message.startsWith("AUTH_FAILED,Data channel cipher negotiation failed"))
        return {Kind::CipherRefused, {}};
    return {Kind::LoginRefused, {}};
}

bool noDeviceRight(QByteArrayView line) {
    const bool device = line.startsWith("ERROR: Cannot ioctl TUNSETIFF") ||
                        line.startsWith("ERROR: Cannot open TUN/TAP dev") ||
                        line.startsWith("Cannot open TUN/TAP dev");
    return device && (line.contains("Operation not permitted") ||
                      line.contains("Permission denied") || line.contains("errno=1)"));
}

}  // namespace

Event read(QByteArrayView line) {
    if (line == "Initialization Sequence Completed" ||
        line.startsWith("Initialization Sequence Completed With Errors"))
        return {Kind::Connected, {}};
    if (line.startsWith(kLoginAnswer)) return loginAnswer(line.sliced(kLoginAnswer.size()));
    if (line.startsWith("SIGUSR1[") || line.startsWith("SIGHUP[")) return {Kind::Restarting, {}};
    if (QByteArray device = deviceOf(line); !device.isEmpty())
        return {Kind::DeviceOpened, std::move(device)};
    if (QByteArray server = serverOf(line); !server.isEmpty())
        return {Kind::ServerAddress, std::move(server), line.startsWith("UDP")};
    if (noDeviceRight(line)) return {Kind::NoDeviceRight, {}};
    return {};
}

QString explanation(const Event& event) {
    switch (event.kind) {
        case Kind::CipherRefused:
            return words(kCipherRefused) +
                   QStringLiteral(
                       "：数据通道加密方式协商失败（服务器不接受所选的加密方式）"
                       "，请检查加密方式设置。");
        case Kind::Challenge:
            return QStringLiteral(
                "服务器要求回答验证问题：请在控制台弹出的“动态口令”窗口中输入应答。");
        case Kind::LoginRefused:
            return words(kLoginRefused) + QStringLiteral("：帐号或密码错误。");
        case Kind::NoDeviceRight:
            return words(kNoDeviceRight) +
                   QStringLiteral(
                       "：openvpn 需要 CAP_NET_ADMIN 能力，并能读写 /dev/net/tun。请通过本软件包的"
                       "VPN服务启动，或以 root 身份运行VPN服务。");
        case Kind::Connected:
            return QStringLiteral("VPN连接成功。");
        default:
            return {};
    }
}

bool ReopenAfterDrop::refused(const Event& event) {
    // Once set, connected_ stays set for this object's life; a later reconnection does not clear
    // it.
    if (event.kind == Kind::Connected) connected_ = true;
    // Without the root drop, a device refusal is never taken for this case and stays a missing
    // right.
    return dropsRoot_ && connected_ && event.kind == Kind::NoDeviceRight;
}

}  // namespace service::engine_output
