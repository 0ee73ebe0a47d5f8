#pragma once

// What the operator reads of the tunnel's state: the texts of status panel 2,
// the tray and their tooltips, and the colour of the light beside them.

#include <QString>

#include "engine/tunnel_tracker.h"

namespace shell {

enum class StateColour { Grey, Yellow, Green, Red };

StateColour colourOf(engine::management::TunnelState state);

// "未连接", "正在连接...", "已连接：10.214.0.2", ... `address` is used for
// Connected only.
QString stateText(engine::management::TunnelState state, const QString& address = {});
QString stateText(const engine::management::TunnelDetails& details);

// A connection nothing has come through for the seconds given.
QString unresponsiveText(int silentSeconds);

// Lines for a tooltip: the state, then server, the tunnel's name servers,
// connected since and traffic where known.
QString toolTipText(const engine::management::TunnelDetails& details);

// Why openvpn is connecting again, in the operator's words, from the reason
// it gave ("ping-restart", "tls-error", ...); a general sentence for any other.
QString restartReasonText(QStringView reason);

// The state after the server refused the account and openvpn ended: where
// to put it right, the dialog that sets the engine's account
// (connection::engineAccountDialog).
QString loginRefusedText(QStringView accountDialog);

// The server refused the response to a challenge (a static challenge, its
// own question or a held login): "验证码（应答）错误，请重新输入".
QString responseRefusedText();

// What a link the service found lost for a while, and back again, are
// notified with: title and text.
QString linkLostTitle();
QString linkLostText();
QString linkBackTitle();
QString linkBackText();

// What the service's leak guard does while the tunnel is not connected:
// every packet outside the tunnel is held back.
QString guardHoldingText();

// Where the operator begins while no configuration has been saved: the
// menu entries that make one.
QString noConfigurationText();

// Whether the service's log, from its last start on, says the server refused
// the account ("服务器拒绝登录"). `log` is the log's end, decoded.
bool loginRefusedInLastRun(QStringView log);

// 0 B, 1023 B, 1.5 KB, 3.2 MB, ... (binary multiples, one decimal).
QString readableBytes(quint64 bytes);

}  // namespace shell
