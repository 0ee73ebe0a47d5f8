/*
 * Turns the management client's tunnel details into what the operator sees: a coloured light drawn
 * inside the status panel, the tooltip and accessible texts of the light and panel, the tray's
 * colour and state, and tray notifications for changes. Every path ends in show(). Client signals,
 * the one-second tick while connected, and the engine lifecycle calls each set flags and then call
 * it. show() takes the details to present from shownDetails(), feeds the liveness rule, sends news
 * through notifyChange() and notifyLink(), and paints. The flags stoppedByOperator_,
 * loginRefused_, engineSeen_ and responseRefused_ are shared by these steps and decide what stands
 * in for the client's own state.
 */
#include "shell/tunnel_status.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <algorithm>

#include "platform/desktop.h"
#include "platform/pictures.h"
#include "platform/posix_file.h"
#include "platform/textfile.h"

namespace shell {

namespace {
// The light is a kLight-pixel square set kLightMargin from the panel's left edge, so the panel's
// text indent is 12 + 2 × 3 = 18 pixels.
constexpr int kLight = 12;  // pixels
constexpr int kLightMargin = 3;
}  // namespace

TunnelStatus::TunnelStatus(const QString& socketPath, QLabel& panel, platform::Tray& tray,
                           QObject* parent)
    : QObject(parent), client_(socketPath), panel_(panel), light_(new QLabel(&panel)), tray_(tray) {
    light_->setObjectName(QStringLiteral("Panel2State"));
    light_->setFixedSize(kLight, kLight);
    placeLight();
    // The panel's own text starts right of the light.
    panel_.setIndent(kLight + 2 * kLightMargin);
    panel_.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Leaves one pixel above and below the 12-pixel light, for a height of 14.
    panel_.setMinimumHeight(kLight + 2);
    // Lets eventFilter() centre the light again whenever the panel is resized.
    panel_.installEventFilter(this);
    // The default clock starts on its first call, which returns 0, and then counts milliseconds
    // from there. The shared_ptr keeps one timer across copies of the std::function.
    now_ = [clock = std::make_shared<QElapsedTimer>()] {
        if (!clock->isValid()) clock->start();
        return clock->elapsed();
    };
    // The tick re-runs show() each second, so the liveness verdict advances even when the client
    // sends nothing. show() starts it only while connected.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &TunnelStatus::show);
    connect(&client_, &engine::ManagementClient::stateChanged, this, &TunnelStatus::show);
    connect(&client_, &engine::ManagementClient::detailsChanged, this, &TunnelStatus::show);
    connect(&client_, &engine::ManagementClient::passwordRequested, this,
            [this](const QString& realm) {
                // Only a password request for the "Auth" realm asks for the account; other realms
                // are ignored here.
                if (realm == u"Auth") Q_EMIT accountWanted();
            });
    connect(&client_, &engine::ManagementClient::responseWanted, this,
            &TunnelStatus::accountWanted);
    // The service tells at once when the way to the server goes, long
    // before openvpn's own ping would.
    connect(&client_, &engine::ManagementClient::wayChanged, this, [this](bool lost) {
        liveness_.onWayLost(lost);
        show();
    });
    show();
}

// client_ is declared first, so it is destroyed after every other member. Cutting its connections
// first keeps a signal it emits while going from reaching show() on members already gone.
TunnelStatus::~TunnelStatus() { client_.disconnect(this); }

bool TunnelStatus::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &panel_ && event->type() == QEvent::Resize) placeLight();
    // The panel still gets the event; the filter only watches it.
    return QObject::eventFilter(watched, event);
}

void TunnelStatus::placeLight() {
    // Centres vertically: a 20-pixel panel gives (20 − 12) / 2 = 4. A panel shorter than the light
    // gives 0, not a negative offset.
    light_->move(kLightMargin, std::max(0, (panel_.height() - kLight) / 2));
}

// Only stored here; readPingInterval() reads the files on the first shows after the tunnel
// connects.
void TunnelStatus::setSessionFiles(QString configPath, QString logPath) {
    configPath_ = std::move(configPath);
    logPath_ = std::move(logPath);
}

void TunnelStatus::readPingInterval() {
    // Returning keeps an interval set through setPingInterval() from being replaced by the
    // default.
    if (configPath_.isEmpty() && logPath_.isEmpty()) return;  // set by hand alone
    constexpr qsizetype kConfigLimit = qsizetype{1} << 20;
    // The configuration is read up to 1 MiB, but only the log's last 256 KiB, where the current
    // session's lines are.
    constexpr qint64 kLogTail = qint64{256} * 1024;
    QString config;
    if (!configPath_.isEmpty())
        if (const auto bytes = platform::readRegularFile(configPath_.toStdString(), kConfigLimit))
            config = platform::decodeAnsi(*bytes);
    QString log;
    if (QFile file(logPath_); !logPath_.isEmpty() && file.open(QIODevice::ReadOnly)) {
        // Starts 256 KiB before the end, or at 0 for a shorter log, so a 100 KiB log is read
        // whole.
        file.seek(std::max<qint64>(0, file.size() - kLogTail));
        log = platform::decodeAnsi(file.read(kLogTail));
    }
    // Takes the interval found in the configuration or log, or kDefaultPingSeconds when neither
    // gives one.
    liveness_.onPingInterval(engine::sessionPingInterval(config, log)
                                 .value_or(engine::TunnelLiveness::kDefaultPingSeconds));
}

void TunnelStatus::engineStarted() {
    // A new run starts from the client's own state: no operator stop, no refusal, and openvpn not
    // yet seen.
    stoppedByOperator_ = false;
    loginRefused_ = false;
    responseRefused_ = false;
    engineSeen_ = false;
    client_.start();
    show();
}

void TunnelStatus::startAttempted() {
    // Unlike engineStarted(), this starts no client and leaves stoppedByOperator_ as it is.
    engineSeen_ = false;
    loginRefused_ = false;
    responseRefused_ = false;
    show();
}

void TunnelStatus::setGuardRecord(QString path) {
    guardRecord_ = std::move(path);
    show();
}

bool TunnelStatus::guardRecordThere() const {
    // An empty path means no guard record is watched.
    return !guardRecord_.isEmpty() && QFileInfo::exists(guardRecord_);
}

void TunnelStatus::checkGuard() {
    // guardHolds_ holds what the last show() found, so the panel is repainted only when the record
    // came or went.
    if (guardRecordThere() != guardHolds_) show();
}

void TunnelStatus::setAdvice(const QString& advice) {
    // An unchanged advice causes no repaint.
    if (advice == advice_) return;
    advice_ = advice;
    show();
}

void TunnelStatus::engineStopped() {
    // Marking the stop as the operator's silences both the state news and the link news.
    stoppedByOperator_ = true;
    engineSeen_ = false;
    client_.stop();
    show();
}

void TunnelStatus::engineEnded() {
    // Left false, so notifyChange() reports the fall from Connected or Reconnecting to
    // Disconnected.
    stoppedByOperator_ = false;
    engineSeen_ = false;
    client_.stop();
    show();
}

void TunnelStatus::loginRefused(bool news) {
    // A second refusal while one is shown changes nothing.
    if (loginRefused_) return;
    loginRefused_ = true;
    // A refusal from before this console started is entered as already told, so notifyChange()
    // finds no change and stays silent.
    if (!news) told_ = engine::management::TunnelState::AuthFailed;
    stoppedByOperator_ = false;
    engineSeen_ = false;
    client_.stop();
    show();
}

void TunnelStatus::notifyChange(const engine::management::TunnelDetails& details) {
    using engine::management::TunnelState;
    const TunnelState was = told_;
    // told_ is updated before the operator-stop return, so a state reached after a stop is not
    // told as news later.
    told_ = details.state;
    // News only on a change from false to true; it stays told until the client reports false
    // again.
    const bool responseNews = details.responseRefused && !responseTold_;
    responseTold_ = details.responseRefused;
    if (stoppedByOperator_) return;
    // A refused response is news of its own, whether openvpn asks again or
    // the login has failed.
    if (responseNews) tray_.notify(QStringLiteral("VPN登录失败"), responseRefusedText());
    // An unchanged state brings no further news.
    if (details.state == was) return;
    switch (details.state) {
        case TunnelState::Connected:
            tray_.notify(QStringLiteral("VPN已连接"), stateText(details));
            break;
        case TunnelState::Reconnecting:
            // Reconnecting is news only when the tunnel was up; Connecting to Reconnecting is
            // silent.
            if (was == TunnelState::Connected)
                tray_.notify(QStringLiteral("VPN连接中断"), restartReasonText(details.stateReason));
            break;
        case TunnelState::AuthFailed:
            // A refused response was already told through responseNews above.
            if (!details.responseRefused)
                tray_.notify(
                    QStringLiteral("VPN登录失败"),
                    loginRefused_ ? loginRefusedText(accountDialog_) + u'。' : stateText(details));
            break;
        case TunnelState::Exited:
        case TunnelState::Disconnected:
            // An end is news only after the tunnel was up or reconnecting, not after a failed
            // first attempt.
            if (was == TunnelState::Connected || was == TunnelState::Reconnecting)
                tray_.notify(QStringLiteral("VPN连接断开"), QStringLiteral("VPN引擎意外结束。"));
            break;
        case TunnelState::Connecting:
            break;
    }
}

// The way to the server lost for longer than kLinkLostNewsMs is news, and
// so is its coming back while the tunnel is still connected. A tunnel that
// restarts meanwhile is told of as such.
void TunnelStatus::notifyLink(bool connected, qint64 now) {
    // Any show that is not connected with the way lost resets the watch. The return is told only
    // if the loss was told and the tunnel is still connected.
    if (!connected || !liveness_.wayLost()) {
        if (linkLostTold_ && connected && !stoppedByOperator_)
            tray_.notify(linkBackTitle(), linkBackText());
        linkLostTold_ = false;
        linkLostSince_.reset();
        return;
    }
    if (!linkLostSince_) linkLostSince_ = now;
    // With shows at 10000, 11000, … ms and the loss first seen at 10000, the news comes at 16000,
    // because 15000 − 10000 = 5000 is not more than kLinkLostNewsMs.
    if (linkLostTold_ || now - *linkLostSince_ <= kLinkLostNewsMs) return;
    linkLostTold_ = true;
    if (!stoppedByOperator_) tray_.notify(linkLostTitle(), linkLostText());
}

// Grey, and any value the switch does not name, fall through to the grey below.
QColor TunnelStatus::colourOf(StateColour colour) {
    switch (colour) {
        case StateColour::Yellow:
            return QColor(240, 190, 0);
        case StateColour::Green:
            return QColor(30, 170, 50);
        case StateColour::Red:
            return QColor(210, 30, 30);
        case StateColour::Grey:
            break;
    }
    return QColor(150, 150, 150);
}

// The client's details, or what stands in for them: a refused login after
// openvpn ended, openvpn gone while the service brings it back.
engine::management::TunnelDetails TunnelStatus::shownDetails() {
    using engine::management::TunnelState;
    engine::management::TunnelDetails details = client_.details();
    // The client's refused-response flag is kept only until a login refusal is recorded, so it
    // outlives openvpn's end.
    if (details.state == TunnelState::AuthFailed && !loginRefused_)
        responseRefused_ = details.responseRefused;
    // Any state but Disconnected shows that openvpn answered in this run.
    if (details.state != TunnelState::Disconnected) engineSeen_ = true;
    if (loginRefused_) {
        // A refused login replaces everything: no address, traffic or time, only AuthFailed and
        // whether a response was refused.
        details = {};
        details.state = TunnelState::AuthFailed;
        details.responseRefused = responseRefused_;
    } else if (details.state == TunnelState::Disconnected && engineSeen_ && !stoppedByOperator_) {
        // openvpn went away unasked; the service starts it again.
        details.state = TunnelState::Reconnecting;
        // This reason is the last word in restartReasonText()'s table.
        details.stateReason = QStringLiteral("VPN引擎意外结束");
    }
    return details;
}

void TunnelStatus::show() {
    const engine::management::TunnelDetails details = shownDetails();
    const qint64 now = now_();
    const bool connected = details.state == engine::management::TunnelState::Connected;
    // On connecting, the interval is read on the next three shows, including this one.
    if (connected && !wasConnected_) pingReads_ = 3;
    wasConnected_ = connected;
    if (connected && pingReads_ > 0) {
        --pingReads_;
        readPingInterval();
    }
    // The liveness rule gets "CONNECTED" while connected and openvpn's raw state word otherwise.
    liveness_.onState(connected ? QStringView(u"CONNECTED") : QStringView(details.engineState),
                      now);
    liveness_.onByteCount(details.bytesIn, details.bytesOut, now);
    const engine::TunnelLiveness::Verdict verdict = liveness_.verdict(now);
    notifyChange(details);
    notifyLink(connected, now);
    if (connected && !tick_.isActive()) tick_.start();
    // The tick runs only while connected; any other state stops it.
    if (!connected) tick_.stop();
    QColor colour = colourOf(shell::colourOf(details.state));
    QString state = stateText(details);
    QString tip = toolTipText(details);
    // A refused login without a refused response points to the account dialog, in the state and
    // the tooltip alike.
    if (loginRefused_ && !responseRefused_) tip = state = loginRefusedText(accountDialog_);
    if (connected && verdict.unresponsive) {
        colour = colourOf(StateColour::Yellow);
        const QString silent = unresponsiveText(verdict.silentSeconds);
        // The tooltip's first line is the state text, so cutting state.size() characters swaps
        // that line for the silence text and keeps the rest.
        tip = silent + tip.mid(state.size());
        state = silent;
    }
    // Recorded for checkGuard() to compare against.
    guardHolds_ = guardRecordThere();
    if (guardHolds_ && !connected) sayGuardHolds(details, state, tip);
    // The advice is always the tooltip's last line.
    if (!advice_.isEmpty()) tip += u'\n' + advice_;
    paint(colour, state, tip);
}

// Why the machine looks offline comes first; a state beyond the plain stop
// (a reconnection, a refused login) follows it in the tooltip.
void TunnelStatus::sayGuardHolds(const engine::management::TunnelDetails& details, QString& state,
                                 QString& tip) const {
    const bool plain =
        details.state == engine::management::TunnelState::Disconnected && !loginRefused_;
    state = guardHoldingText();
    tip = plain ? state : state + u'\n' + tip;
}

void TunnelStatus::paint(const QColor& colour, const QString& state, const QString& tip) {
    // The light's pixmap is drawn again on every paint in the current colour.
    light_->setPixmap(platform::stateLight(colour, kLight));
    light_->setToolTip(tip);
    light_->setAccessibleName(state);
    panel_.setToolTip(tip);
    panel_.setAccessibleDescription(state);
    tray_.showState(colour, state);
}

}  // namespace shell
