/*
 * Keeps a connection to the engine's management socket and turns the lines read there into
 * signals. start arms a repeating retry timer, tryConnect connects only when the socket file
 * exists, a folder watcher prompts an early attempt, and a short bound gives up an attempt that
 * hangs; onDisconnected clears per-connection state and rearms the retry. The first line received
 * triggers askForState, then each line goes through the Tracker, whose Outcome drives
 * takeQuestion, hold release, the name-server record and report's signals. The send methods build
 * every line and check mayTell first, so an unencodable value or a peer that is not the service
 * sends nothing.
 */
#include "engine/management_client.h"

#include <QFileInfo>

#include "platform/posix_file.h"
#include "platform/textfile.h"
#include "profile/tunnel_dns.h"

namespace engine {

namespace mgmt = management;

namespace {
// kRetry is the default interval between attempts, changed by setRetryInterval; kByteCountSeconds
// is the period asked for in "bytecount 5".
constexpr std::chrono::milliseconds kRetry{1000};
constexpr int kByteCountSeconds = 5;
// A local connect either succeeds or fails at once; one that hangs (the engine
// bound its socket but does not take connections yet) is given up and retried.
constexpr std::chrono::milliseconds kAttemptBound{500};
}  // namespace

ManagementClient::ManagementClient(QString socketPath, QObject* parent)
    : ManagementClient(std::make_unique<platform::LocalLineChannel>(), std::move(socketPath),
                       parent) {}

ManagementClient::ManagementClient(std::unique_ptr<platform::LineChannel> channel,
                                   QString socketPath, QObject* parent)
    : QObject(parent), channel_(std::move(channel)), socketPath_(std::move(socketPath)) {
    retry_.setInterval(kRetry);
    QObject::connect(&retry_, &QTimer::timeout, this, &ManagementClient::tryConnect);
    attemptBound_.setSingleShot(true);
    attemptBound_.setInterval(kAttemptBound);
    // Acts only when an attempt neither connected nor failed within kAttemptBound. close normally
    // emits disconnected(), which clears attempting_; if attempting_ is still set afterwards,
    // onDisconnected is called here so tryConnect is not turned away by a stale flag.
    QObject::connect(&attemptBound_, &QTimer::timeout, this, [this] {
        if (!attempting_ || channel_->isConnected()) return;
        channel_->close();  // disconnected() follows, which schedules the retry
        if (attempting_) onDisconnected();
        tryConnect();
    });
    QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        // Queued, so a burst of changes costs one attempt per event loop pass.
        if (running_ && !attempting_)
            QTimer::singleShot(0, this, [this] {
                if (running_ && !attempting_) tryConnect();
            });
    });
    QObject::connect(channel_.get(), &platform::LineChannel::connected, this,
                     &ManagementClient::onConnected);
    QObject::connect(channel_.get(), &platform::LineChannel::disconnected, this,
                     &ManagementClient::onDisconnected);
    QObject::connect(channel_.get(), &platform::LineChannel::lineReceived, this,
                     &ManagementClient::onLine);
}

// Disconnecting this object's slots first keeps close() from calling onDisconnected during
// destruction.
ManagementClient::~ManagementClient() {
    channel_->disconnect(this);
    channel_->close();
}

void ManagementClient::setRetryInterval(std::chrono::milliseconds interval) {
    retry_.setInterval(interval);
}

// A second start while running does nothing; the retry timer repeats until onConnected stops it.
void ManagementClient::start() {
    if (running_) return;
    running_ = true;
    retry_.start();
    tryConnect();
}

// running_ is cleared before close, so a disconnected() emitted by close resets the flags but does
// not rearm the retry.
void ManagementClient::stop() {
    running_ = false;
    retry_.stop();
    attemptBound_.stop();
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    channel_->close();
    attempting_ = false;
    report(tracker_.reset());
}

bool ManagementClient::isConnected() const { return channel_->isConnected(); }

// Watches at most one folder, the socket's parent, until stop removes it.
void ManagementClient::watchFolder() {
    // The folder may appear only with the engine's first start; the retry
    // timer covers the time until then.
    const QString folder = QFileInfo(socketPath_).absolutePath();
    if (watcher_.directories().isEmpty() && QFileInfo(folder).isDir()) watcher_.addPath(folder);
}

// No attempt while one is pending or connected; a missing socket file leaves attempting_ false, so
// the next retry tick or folder change tries again.
void ManagementClient::tryConnect() {
    if (!running_ || attempting_) return;
    watchFolder();
    if (!QFileInfo::exists(socketPath_)) return;
    attempting_ = true;
    attemptBound_.start();
    channel_->connectTo(socketPath_);
}

// Drops what the tracker held from an earlier connection, then turns on live state reports, asks
// for the current state and asks for traffic every 5 seconds; each command that goes out reaches
// tracker_.commandSent through send.
void ManagementClient::askForState() {
    report(tracker_.reset());
    // A connection lost meanwhile ends in onDisconnected(), which starts over.
    (void)send(mgmt::stateOnCommand());
    (void)send(mgmt::stateQueryCommand());
    (void)send(mgmt::byteCountCommand(kByteCountSeconds));
}

// attempting_ stays true while connected, so tryConnect refuses further attempts; stopping the
// retry also stops its ticks.
void ManagementClient::onConnected() {
    attemptBound_.stop();
    if (!running_) return;
    retry_.stop();
}

// Clears every per-connection flag, so the next connection waits for its own greeting and may read
// the challenge record again; the tracker keeps an authentication failure across the drop.
void ManagementClient::onDisconnected() {
    attempting_ = false;
    attemptBound_.stop();
    greeted_ = false;
    requestWantsUsername_ = false;
    recordTaken_ = false;
    report(tracker_.reset(/*keepAuthFailure=*/true));
    if (!running_) return;
    watchFolder();
    retry_.start();
}

// The first line of each connection is the greeting: only then are the state commands sent, and
// the greeting itself is still fed to the tracker.
void ManagementClient::onLine(const QByteArray& line) {
    if (!greeted_) {
        greeted_ = true;
        askForState();
    }
    mgmt::Tracker::Outcome outcome = tracker_.feed(line);
    takeQuestion(outcome);
    if (outcome.holdReleaseWanted) (void)send(mgmt::holdReleaseCommand());
    // The service's up hook has run by the time openvpn reports the
    // connection: what it applied of the server's name servers is on file.
    if (outcome.connectedReported) {
        // A missing or unreadable record passes an empty list; detailsChanged is raised only when
        // setNameServers reports a change.
        const std::optional<tunnel_dns::Record> record =
            tunnel_dns::readRecord(tunnel_dns::recordPathBeside(socketPath_));
        if (tracker_.setNameServers(record ? record->servers : QStringList()))
            outcome.detailsChanged = true;
    }
    report(outcome);
}

// e.g. "/run/vpn/mgmt.sock" gives "/run/vpn/challenge.txt".
QString ManagementClient::challengeRecordBeside(const QString& socketPath) {
    return QFileInfo(socketPath).absolutePath() + QStringLiteral("/challenge.txt");
}

// A pending-auth challenge wins and drops any dynamic challenge. Otherwise only an "Auth" request
// that also wants a user name changes question_, a static challenge outranking a dynamic one;
// other requests leave question_ as it was.
void ManagementClient::takeQuestion(const mgmt::Tracker::Outcome& outcome) {
    using Kind = Question::Kind;
    if (outcome.pendingAuthChallenge) {
        question_ = {Kind::PendingAuth, *outcome.pendingAuthChallenge, {}};
        dynamic_.reset();
        return;
    }
    const auto& request = outcome.passwordRequest;
    if (!request || request->realm != u"Auth" || !request->withUsername) return;
    dynamic_ = outcome.dynamicChallenge;
    // The openvpn the service started again to take the answer never heard
    // the question: the service keeps it beside the socket.
    if (!dynamic_ && !request->staticChallenge && !recordTaken_) {
        // The record is read at most once per connection and up to 4096 bytes; a failed read
        // leaves recordTaken_ false, so the next request tries again.
        constexpr qsizetype kRecordLimit = 4096;
        const QString record = challengeRecordBeside(socketPath_);
        if (const auto bytes =
                platform::readRegularFile(QFile::encodeName(record).toStdString(), kRecordLimit)) {
            recordTaken_ = true;
            dynamic_ = mgmt::parseDynamicChallenge(bytes->trimmed());
        }
    }
    if (request->staticChallenge)
        question_ = {Kind::Static, *request->staticChallenge, {}};
    else if (dynamic_)
        question_ = {Kind::Dynamic, dynamic_->prompt, mgmt::challengeText(dynamic_->user)};
    else
        question_ = {};
}

// requestWantsUsername_ is updated before any signal, so a passwordRequested handler reads the new
// value; signals go out in a fixed order, state first and responseWanted last.
void ManagementClient::report(const mgmt::Tracker::Outcome& outcome) {
    if (outcome.passwordRequest) requestWantsUsername_ = outcome.passwordRequest->withUsername;
    if (outcome.stateChanged) Q_EMIT stateChanged();
    if (outcome.detailsChanged) Q_EMIT detailsChanged();
    if (outcome.authFailed) Q_EMIT authFailed();
    if (outcome.wayLost) Q_EMIT wayChanged(*outcome.wayLost);
    if (outcome.passwordRequest) Q_EMIT passwordRequested(outcome.passwordRequest->realm);
    if (outcome.pendingAuthChallenge) Q_EMIT responseWanted();
}

// The tracker learns of a command only after the channel accepted it.
platform::Result<void> ManagementClient::send(const QByteArray& line) {
    auto sent = channel_->sendLine(line);
    if (!sent) return sent;
    tracker_.commandSent(line);
    return sent;
}

// The tunnel user is refused first, even when it is root or the service user; root passes next.
// With a service user only that user passes, and the console's own user passes only where none
// exists. e.g. console 1000, service 990: peer 1000 is refused.
bool isServicePeer(uid_t peer, const ServicePeers& peers) {
    if (peers.tunnel && peer == *peers.tunnel) return false;
    if (peer == 0) return true;
    if (peers.service) return peer == *peers.service;
    return peer == peers.console;
}

// e.g. deliverable "vpn" looks up the users "vpn-openvpn" and "vpn-tunnel".
ServicePeers servicePeersOf(QStringView deliverable, const platform::Ownership& ownership) {
    const QString name = deliverable.toString();
    return {ownership.currentUser(), ownership.userId(name + QStringLiteral("-openvpn")),
            ownership.userId(name + QStringLiteral("-tunnel"))};
}

namespace {
platform::Result<void> notSent() {
    return platform::Result<void>::failure(platform::Failure::NotConnected,
                                           QStringLiteral("no management connection"));
}
}  // namespace

// Refuses until setServicePeers has been called, and whenever the peer's user is unknown; the hint
// carries kNotTheService for the operator.
platform::Result<void> ManagementClient::mayTell() const {
    if (!isConnected()) return notSent();
    const std::optional<uid_t> peer = channel_->peerUser();
    if (servicePeers_ && peer && isServicePeer(*peer, *servicePeers_)) return {};
    platform::Error error(
        platform::Failure::Refused,
        peer ? QStringLiteral("the socket's owner %1 is not the service's user").arg(*peer)
             : QStringLiteral("the socket's owner is not known"));
    error.hint = kNotTheService.toString();
    return error;
}

// Both lines are built before anything is sent, so an unencodable user name keeps the password
// from going out.
platform::Result<void> ManagementClient::sendAccount(const QString& user, const QString& password) {
    const auto userLine = mgmt::usernameCommand(u"Auth", user);
    if (!userLine) return userLine.error();
    const auto passwordLine = mgmt::passwordCommand(u"Auth", password);
    if (!passwordLine) return passwordLine.error();
    if (auto may = mayTell(); !may) return may;
    if (auto sent = send(*userLine); !sent) return sent;
    return send(*passwordLine);
}

platform::Result<void> ManagementClient::sendPassword(const QString& realm,
                                                      const QString& password) {
    const auto line = mgmt::passwordCommand(realm, password);
    if (!line) return line.error();
    if (auto may = mayTell(); !may) return may;
    return send(*line);
}

}  // namespace engine

namespace engine {

// Valid only while the last "Auth" request carried a static challenge; password and response go
// together in one SCRV1 line.
platform::Result<void> ManagementClient::sendStaticResponse(const QString& user,
                                                            const QString& password,
                                                            const QString& response) {
    if (question_.kind != Question::Kind::Static)
        return platform::Result<void>::failure(platform::Failure::Refused,
                                               QStringLiteral("no static challenge"));
    const auto userLine = mgmt::usernameCommand(u"Auth", user);
    if (!userLine) return userLine.error();
    const auto passwordLine = mgmt::staticResponseCommand(password, response);
    if (!passwordLine) return passwordLine.error();
    if (auto may = mayTell(); !may) return may;
    if (auto sent = send(*userLine); !sent) return sent;
    return send(*passwordLine);
}

// A pending-auth question is answered with one cr-response line; a dynamic one needs the saved
// dynamic_ and sends the server's user name, then a CRV1 password line.
platform::Result<void> ManagementClient::sendChallengeResponse(const QString& response) {
    if (question_.kind == Question::Kind::PendingAuth) {
        const auto line = mgmt::pendingResponseCommand(response);
        if (!line) return line.error();
        if (auto may = mayTell(); !may) return may;
        return send(*line);
    }
    if (question_.kind != Question::Kind::Dynamic || !dynamic_)
        return platform::Result<void>::failure(platform::Failure::Refused,
                                               QStringLiteral("no question from the server"));
    const auto userLine = mgmt::dynamicUsernameCommand(*dynamic_);
    if (!userLine) return userLine.error();
    const auto passwordLine = mgmt::dynamicResponseCommand(*dynamic_, response);
    if (!passwordLine) return passwordLine.error();
    if (auto may = mayTell(); !may) return may;
    if (auto sent = send(*userLine); !sent) return sent;
    return send(*passwordLine);
}

}  // namespace engine
