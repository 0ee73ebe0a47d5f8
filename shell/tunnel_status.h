#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <memory>

#include "engine/management_client.h"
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

    // The engine runs (at start-up, after a start): connect, and keep
    // connecting whenever the socket comes and goes.
    void engineStarted();
    // After a stop: no connection, "未连接".
    void engineStopped();

    engine::ManagementClient& client() { return client_; }
    static QColor colourOf(StateColour colour);

Q_SIGNALS:
    // The engine waits for the account with a one-time password.
    void accountWanted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();
    void placeLight();

    engine::ManagementClient client_;
    QLabel& panel_;
    QLabel* light_;
    platform::Tray& tray_;
};

}  // namespace shell
