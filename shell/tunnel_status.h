#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "engine/management_client.h"
#include "engine/tunnel_liveness.h"
#include "shell/tunnel_texts.h"

class QLabel;

namespace platform {
class Tray;
}

namespace shell {

// The tunnel's state beside the engine's fixed texts: a light inside status
// panel 2, the panel's tooltip and accessible description, and the tray
// icon's colour and second tooltip line. It owns the management client,
// which runs while the console takes the engine to be running.
class TunnelStatus final : public QObject {
    Q_OBJECT
public:
    TunnelStatus(const QString& socketPath, QLabel& panel, platform::Tray& tray,
                 QObject* parent = nullptr);
    ~TunnelStatus() override;

    // The engine runs (at start-up, after a start, or started elsewhere):
    // connect, and keep connecting whenever the socket comes and goes. While
    // the socket is gone after the engine was there, the service is bringing
    // openvpn back: "正在重新连接...".
    void engineStarted();
    // After the operator's stop: no connection, "未连接", and no news.
    void engineStopped();
    // The service has ended without the operator's stop: no connection,
    // "未连接", and the news that the engine is gone.
    void engineEnded();
    // The server refused the account and openvpn has ended: said in red,
    // with where to put it right, until the next start. Notified only as
    // news: not a refusal from before this console started.
    void loginRefused(bool news = true);
    bool showsLoginRefused() const { return loginRefused_; }
    // The dialog a refused login sends the operator to: the one that sets
    // the engine's account (connection::engineAccountDialog).
    void setAccountDialog(QString name) { accountDialog_ = std::move(name); }
    // The operator starts the engine again while it is not running: what
    // the last attempt ended with (a refused login) is no longer the state,
    // whether this start goes through or is refused.
    void startAttempted();
    // The service's record that its leak guard holds traffic back
    // (contract::kGuardRecord): while it is there and the tunnel is not
    // connected, the state says so.
    void setGuardRecord(QString path);
    // Looks at the record again; shows the change when it came or went.
    void checkGuard();
    bool guardHolds() const { return guardHolds_; }
    // A line the tooltip ends with, about what the operator has to do
    // first (no configuration saved yet); empty for none.
    void setAdvice(const QString& advice);

    // How long the way to the server stays lost before it is news.
    static constexpr qint64 kLinkLostNewsMs = 5000;

    engine::ManagementClient& client() { return client_; }
    // The clock the liveness rule reads, in ms; a monotonic one unless a
    // test sets its own.
    void setClock(std::function<qint64()> now) { now_ = std::move(now); }
    // The server's ping interval, where the configuration or the server
    // gave one (20 s is taken otherwise).
    void setPingInterval(int seconds) { liveness_.onPingInterval(seconds); }
    // Where the interval is read from once connected: the engine's
    // configuration and its log (a PUSH_REPLY the log shows from verb 3 on).
    void setSessionFiles(QString configPath, QString logPath);
    static QColor colourOf(StateColour colour);

Q_SIGNALS:
    // The engine waits for the account with a one-time password, or for the
    // response to a challenge.
    void accountWanted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();
    void placeLight();

    engine::ManagementClient client_;
    // A connection nothing has come through for too long is shown as not
    // answering; the tick counts the seconds while it is connected.
    engine::TunnelLiveness liveness_;
    std::function<qint64()> now_;
    QTimer tick_;
    // What the last notification was about, so that each change is told
    // once; none after the operator's own stop.
    engine::management::TunnelState told_ = engine::management::TunnelState::Disconnected;
    bool stoppedByOperator_ = false;
    bool loginRefused_ = false;
    // openvpn has answered since the engine was last started: a socket gone
    // after that is an engine the service is bringing back.
    bool engineSeen_ = false;
    QString configPath_;
    QString logPath_;
    // Reads of the session's ping interval still to do since it connected:
    // the log line of the server's reply may come a moment after the state.
    int pingReads_ = 0;
    bool wasConnected_ = false;
    // The server refused the response to a challenge in the last login
    // this console saw, kept after openvpn has ended.
    bool responseRefused_ = false;
    // What the operator was last told of a refused response, so that it is
    // told once.
    bool responseTold_ = false;
    // Since when (now_()) the way to the server is lost while connected,
    // and whether that was told.
    std::optional<qint64> linkLostSince_;
    bool linkLostTold_ = false;
    QString advice_;
    QString accountDialog_ = QStringLiteral("帐号设置");
    QString guardRecord_;
    bool guardHolds_ = false;
    bool guardRecordThere() const;
    void readPingInterval();
    engine::management::TunnelDetails shownDetails();
    void notifyChange(const engine::management::TunnelDetails& details);
    void notifyLink(bool connected, qint64 now);
    void sayGuardHolds(const engine::management::TunnelDetails& details, QString& state,
                       QString& tip) const;
    void paint(const QColor& colour, const QString& state, const QString& tip);
    QLabel& panel_;
    QLabel* light_;
    platform::Tray& tray_;
};

}  // namespace shell
