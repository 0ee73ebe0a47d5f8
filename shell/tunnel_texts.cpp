/*
 * Free functions that turn tunnel states and details into the operator's texts and the light's
 * colour, for the status panel, the tray and notifications. stateText() gives one line per state,
 * and toolTipText() builds on that line with the details. restartReasonText() maps openvpn's
 * reason words to sentences, and readableBytes() formats traffic counts. No function keeps state.
 * The link texts borrow the service contract's words, and the refused-login check searches the
 * service's log for the contract's first problem text.
 */
#include "shell/tunnel_texts.h"

#include <QStringList>
#include <array>

#include "profile/service_contract.h"
#include "shell/commands.h"

namespace shell {

using engine::management::TunnelDetails;
using engine::management::TunnelState;

// Disconnected and Exited, and any value not named here, come out grey.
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

// Disconnected, and any value not named, end in "未连接" after the switch.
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
    // A refused response changes the text only under AuthFailed.
    if (details.state == TunnelState::AuthFailed && details.responseRefused)
        return QStringLiteral("登录失败：") + responseRefusedText();
    return stateText(details.state, details.assignedAddress);
}

QString restartReasonText(QStringView reason) {
    struct Reason {
        QStringView word;
        QStringView text;
    };
    // Matched exactly and case-sensitively. The last entry is the reason
    // TunnelStatus::shownDetails() sets when openvpn went away unasked.
    static constexpr Reason kReasons[] = {
        {u"ping-restart", u"与服务器的连接中断（长时间未收到服务器的数据），正在重新连接..."},
        {u"connection-reset", u"与服务器的连接被断开，正在重新连接..."},
        {u"connection-reset-restartable", u"与服务器的连接被断开，正在重新连接..."},
        {u"dco-connection-reset", u"与服务器的连接被断开，正在重新连接..."},
        {u"server-pushed-connection-reset", u"服务器要求重新连接，正在重新连接..."},
        {u"tls-error",
         u"与服务器的安全握手失败（证书或加密设置不符，或网络不通），正在重新连接..."},
        {u"auth-failure", u"服务器拒绝登录，正在重新连接..."},
        {u"server-poll", u"在限定时间内没有连上服务器，正在重新连接..."},
        {u"server_poll", u"在限定时间内没有连上服务器，正在重新连接..."},
        {u"init_instance", u"VPN启动时出错，正在重新连接..."},
        {u"proxy-error", u"代理服务器出错，正在重新连接..."},
        {u"socks-error", u"SOCKS代理出错，正在重新连接..."},
        {u"SIGUSR1", u"网络发生变化或电脑从睡眠中唤醒，正在重新连接..."},
        {u"SIGHUP", u"VPN服务正在重新启动连接..."},
        {u"VPN引擎意外结束", u"VPN引擎意外结束，VPN服务正在重新启动它..."},
    };
    // A reason not in the table, including an empty one, gets the general sentence below.
    for (const Reason& known : kReasons)
        if (reason == known.word) return known.text.toString();
    return QStringLiteral("与服务器的连接中断，正在重新连接...");
}

QString loginRefusedText(QStringView accountDialog) {
    return QStringLiteral("登录失败：帐号或密码错误，请在“%1”中改正").arg(accountDialog);
}

QString responseRefusedText() { return QStringLiteral("验证码（应答）错误，请重新输入"); }

QString linkLostTitle() { return QStringLiteral("VPN连接中断"); }

QString linkLostText() {
    return contract::words(contract::kWayLost) + QStringLiteral("，恢复后会自动重连");
}

QString linkBackTitle() { return QStringLiteral("VPN连接已恢复"); }

QString linkBackText() {
    return contract::words(contract::kWayBack) + QStringLiteral("，连接继续。");
}

QString noConfigurationText() {
    // The menu entries by the names they have on screen.
    const QString settings = findEntry(Source::Menu, u"cansuo")->text.toString();
    const QString import = findEntry(Source::Menu, u"import_profile")->text.toString();
    return QStringLiteral(
               "尚未保存VPN配置：请先在“%1”中填写服务器和帐号，"
               "或用“%2”导入管理员给的配置文件。")
        .arg(settings, import);
}

bool loginRefusedInLastRun(QStringView log) {
    // The service's first line at each start (service/service_log).
    const qsizetype start = log.lastIndexOf(u"openvpnserv: VPN service started");
    // A log end without a start line is searched whole.
    const QStringView run = start < 0 ? log : log.mid(start);
    const auto& refused = contract::kProblemTexts[0];
    // The contract's text is taken with its explicit size, so it need not end in a null byte.
    return run.contains(QString::fromUtf8(refused.text.data(), qsizetype(refused.text.size())));
}

QString readableBytes(quint64 bytes) {
    // Below 1024 the count is shown in bytes, with no decimal: "1023 B".
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    static constexpr std::array<const char*, 6> kUnits = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes) / 1024.0;
    size_t unit = 0;
    // Decide on the rounded figure, so that 1048575 bytes read "1.0 MB".
    while (unit + 1 < kUnits.size() && value >= 1023.95) {
        value /= 1024.0;
        ++unit;
    }
    // One decimal always: 1024 bytes reads "1.0 KB".
    return QString::number(value, 'f', 1) + u' ' + QString::fromLatin1(kUnits[unit]);
}

QString unresponsiveText(int silentSeconds) {
    return QStringLiteral("连接无响应：已有%1秒未收到服务器的数据").arg(silentSeconds);
}

QString guardHoldingText() { return QStringLiteral("断网保护：VPN未连接，已阻止其他网络流量"); }

QString toolTipText(const TunnelDetails& details) {
    QStringList lines{stateText(details)};
    if (details.state == TunnelState::Connected && !details.remoteAddress.isEmpty()) {
        // An address with a colon is IPv6, so it is bracketed to keep the port apart, as in
        // "[2001:db8::1]:1194".
        const QString host = details.remoteAddress.contains(u':')
                                 ? u'[' + details.remoteAddress + u']'
                                 : details.remoteAddress;
        // A port of 0 is left out.
        lines << (details.remotePort
                      ? QStringLiteral("服务器：%1:%2").arg(host).arg(details.remotePort)
                      : QStringLiteral("服务器：%1").arg(host));
    }
    if (details.state == TunnelState::Connected && !details.nameServers.isEmpty())
        lines << QStringLiteral("DNS服务器：") + details.nameServers.join(QStringLiteral(", "));
    // The connection time is shown whenever it is valid, in any state.
    if (details.connectedSince.isValid())
        lines << QStringLiteral("连接时间：") +
                     details.connectedSince.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Traffic is shown only outside Disconnected, and only when a count is non-zero.
    if (details.state != TunnelState::Disconnected && (details.bytesIn || details.bytesOut))
        lines << QStringLiteral("接收：%1，发送：%2")
                     .arg(readableBytes(details.bytesIn), readableBytes(details.bytesOut));
    return lines.join(u'\n');
}

}  // namespace shell
