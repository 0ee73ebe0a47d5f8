#include "shell/tunnel_texts.h"

#include <QStringList>
#include <array>

namespace shell {

using engine::management::TunnelDetails;
using engine::management::TunnelState;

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

QString unresponsiveText(int silentSeconds) {
    return QStringLiteral("连接无响应：已有%1秒未收到服务器的数据").arg(silentSeconds);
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

}  // namespace shell
