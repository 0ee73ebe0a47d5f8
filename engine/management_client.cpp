#include "engine/management_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/posix_file.h"
#include "platform/textfile.h"
#include "profile/tunnel_dns.h"

namespace engine {

namespace mgmt = management;

namespace {
constexpr std::chrono::milliseconds kRetry{1000};
constexpr int kByteCountSeconds = 5;
// A local connect either succeeds or fails at once; one that hangs (the engine
// bound its socket but does not take connections yet) is given up and retried.
constexpr std::chrono::milliseconds kAttemptBound{500};
// openvpn greets a console it serves at once; one it keeps waiting behind
// another console hears nothing.
constexpr std::chrono::milliseconds kGreetingBound{800};
}  // namespace

QString ManagementClient::defaultRelayPath(const QString& socketPath) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) return {};
    const QByteArray key =
        QCryptographicHash::hash(QFileInfo(socketPath).absoluteFilePath().toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    return QDir(folder).filePath(
        QStringLiteral("vpnconsole-%1.sock").arg(QString::fromLatin1(key)));
}

ManagementClient::ManagementClient(QString socketPath, QObject* parent)
    : ManagementClient(std::make_unique<platform::LocalLineChannel>(),
                       std::make_unique<platform::LocalLineServer>(), std::move(socketPath),
                       parent) {}

ManagementClient::ManagementClient(std::unique_ptr<platform::LineChannel> channel,
                                   std::unique_ptr<platform::LineServer> relay, QString socketPath,
                                   QObject* parent)
    : QObject(parent),
      channel_(std::move(channel)),
      relay_(std::move(relay)),
      socketPath_(std::move(socketPath)),
      relayPath_(defaultRelayPath(socketPath_)) {
    greetingBound_.setSingleShot(true);
    greetingBound_.setInterval(kGreetingBound);
    QObject::connect(&greetingBound_, &QTimer::timeout, this, [this] {
        // openvpn serves another console: its relay, if there is one.
        if (link_ != Link::Engine || owner_ || !channel_->isConnected()) return;
        if (relayPath_.isEmpty()) return;  // wait our turn
        if (!QFileInfo::exists(relayPath_)) {
            // The console openvpn serves may not listen yet: look again
            // later, still in line for openvpn should that console leave.
            greetingBound_.start();
            return;
        }
        link_ = Link::ToRelay;
        channel_->close();
    });
    QObject::connect(relay_.get(), &platform::LineServer::peerJoined, this, [this](int peer) {
        for (const QByteArray& line : mux_.joined(peer)) (void)relay_->sendLine(peer, line);
    });
    QObject::connect(relay_.get(), &platform::LineServer::peerLeft, this,
                     [this](int peer) { mux_.left(peer); });
    QObject::connect(relay_.get(), &platform::LineServer::lineReceived, this,
                     &ManagementClient::relayLine);
    retry_.setInterval(kRetry);
    QObject::connect(&retry_, &QTimer::timeout, this, &ManagementClient::tryConnect);
    attemptBound_.setSingleShot(true);
    attemptBound_.setInterval(kAttemptBound);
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

ManagementClient::~ManagementClient() {
    channel_->disconnect(this);
    relay_->disconnect(this);
    relay_->close();
    channel_->close();
}

void ManagementClient::setRetryInterval(std::chrono::milliseconds interval) {
    retry_.setInterval(interval);
}

void ManagementClient::start() {
    if (running_) return;
    running_ = true;
    retry_.start();
    tryConnect();
}

void ManagementClient::stop() {
    running_ = false;
    retry_.stop();
    attemptBound_.stop();
    greetingBound_.stop();
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    channel_->close();
    attempting_ = false;
    report(tracker_.reset());
}

bool ManagementClient::isConnected() const { return channel_->isConnected(); }

void ManagementClient::watchFolder() {
    // The folder may appear only with the engine's first start; the retry
    // timer covers the time until then.
    const QString folder = QFileInfo(socketPath_).absolutePath();
    if (watcher_.directories().isEmpty() && QFileInfo(folder).isDir()) watcher_.addPath(folder);
}

void ManagementClient::tryConnect() {
    if (!running_ || attempting_) return;
    watchFolder();
    if (!QFileInfo::exists(socketPath_)) return;
    attempting_ = true;
    link_ = Link::Engine;
    attemptBound_.start();
    channel_->connectTo(socketPath_);
}

void ManagementClient::askForState() {
    report(tracker_.reset());
    // A connection lost meanwhile ends in onDisconnected(), which starts over.
    (void)send(mgmt::stateOnCommand());
    (void)send(mgmt::stateQueryCommand());
    (void)send(mgmt::byteCountCommand(kByteCountSeconds));
}

void ManagementClient::becomeOwner() {
    greetingBound_.stop();
    owner_ = true;
    mux_.reset();
    askForState();
    listenForPeers();
}

void ManagementClient::listenForPeers() {
    // Without a relay the other consoles wait their turn, as before.
    if (!owner_ || relayPath_.isEmpty() || relay_->isListening()) return;
    // The console that had openvpn before may not have closed its relay
    // yet: tried again a moment later.
    if (!relay_->listen(relayPath_))
        QTimer::singleShot(1000, this, &ManagementClient::listenForPeers);
}

void ManagementClient::relayLine(int peer, const QByteArray& line) {
    if (!owner_) return;
    const mgmt::Relay::Command command = mux_.fromPeer(peer, line);
    if (command.forward)
        (void)channel_->sendLine(command.line);
    else
        (void)relay_->sendLine(peer, command.line);
}

void ManagementClient::onConnected() {
    attemptBound_.stop();
    if (!running_) return;
    retry_.stop();
    if (link_ == Link::Relay) {
        askForState();
        return;
    }
    // openvpn greets the console it serves; until then this one waits.
    owner_ = false;
    greetingBound_.start();
}

void ManagementClient::onDisconnected() {
    attempting_ = false;
    attemptBound_.stop();
    greetingBound_.stop();
    if (owner_) {
        owner_ = false;
        relay_->close();
        mux_.reset();
    }
    requestWantsUsername_ = false;
    recordTaken_ = false;
    const Link was = link_;
    link_ = Link::Engine;
    if (running_ && was == Link::ToRelay) {
        // Quietly over to the relay: the state stays until it answers. Not
        // from inside the channel's own signal.
        attempting_ = true;
        link_ = Link::Relay;
        QTimer::singleShot(0, this, [this] {
            if (!running_ || link_ != Link::Relay || channel_->isConnected()) return;
            attemptBound_.start();
            channel_->connectTo(relayPath_);
        });
        return;
    }
    report(tracker_.reset(/*keepAuthFailure=*/true));
    if (!running_) return;
    watchFolder();
    retry_.start();
    // The relaying console went: openvpn may be free for this one now.
    if (was == Link::Relay) QTimer::singleShot(0, this, &ManagementClient::tryConnect);
}

void ManagementClient::onLine(const QByteArray& line) {
    if (link_ == Link::Engine && !owner_) becomeOwner();  // openvpn's greeting
    if (owner_) {
        bool mine = false;
        for (const mgmt::Relay::Peer peer : mux_.route(line)) {
            if (peer == mgmt::Relay::kOwner)
                mine = true;
            else
                (void)relay_->sendLine(peer, line);
        }
        if (!mine) return;
    }
    mgmt::Tracker::Outcome outcome = tracker_.feed(line);
    takeQuestion(outcome);
    if (outcome.holdReleaseWanted) (void)send(mgmt::holdReleaseCommand());
    // The service's up hook has run by the time openvpn reports the
    // connection: what it applied of the server's name servers is on file.
    if (outcome.connectedReported) {
        const std::optional<tunnel_dns::Record> record =
            tunnel_dns::readRecord(tunnel_dns::recordPathBeside(socketPath_));
        if (tracker_.setNameServers(record ? record->servers : QStringList()))
            outcome.detailsChanged = true;
    }
    report(outcome);
}

QString ManagementClient::challengeRecordBeside(const QString& socketPath) {
    return QFileInfo(socketPath).absolutePath() + QStringLiteral("/challenge.txt");
}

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

void ManagementClient::report(const mgmt::Tracker::Outcome& outcome) {
    if (outcome.passwordRequest) requestWantsUsername_ = outcome.passwordRequest->withUsername;
    if (outcome.stateChanged) Q_EMIT stateChanged();
    if (outcome.detailsChanged) Q_EMIT detailsChanged();
    if (outcome.authFailed) Q_EMIT authFailed();
    if (outcome.passwordRequest) Q_EMIT passwordRequested(outcome.passwordRequest->realm);
    if (outcome.pendingAuthChallenge) Q_EMIT responseWanted();
}

platform::Result<void> ManagementClient::send(const QByteArray& line) {
    auto sent = channel_->sendLine(line);
    if (!sent) return sent;
    tracker_.commandSent(line);
    if (owner_) mux_.ownerSent(line);
    return sent;
}

namespace {
platform::Result<void> notSent() {
    return platform::Result<void>::failure(platform::Failure::NotConnected,
                                           QStringLiteral("no management connection"));
}
}  // namespace

platform::Result<void> ManagementClient::sendAccount(const QString& user, const QString& password) {
    const auto userLine = mgmt::usernameCommand(u"Auth", user);
    if (!userLine) return userLine.error();
    const auto passwordLine = mgmt::passwordCommand(u"Auth", password);
    if (!passwordLine) return passwordLine.error();
    if (!isConnected()) return notSent();
    if (auto sent = send(*userLine); !sent) return sent;
    return send(*passwordLine);
}

platform::Result<void> ManagementClient::sendPassword(const QString& realm,
                                                      const QString& password) {
    const auto line = mgmt::passwordCommand(realm, password);
    if (!line) return line.error();
    return send(*line);
}

}  // namespace engine

namespace engine {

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
    if (!isConnected()) return notSent();
    if (auto sent = send(*userLine); !sent) return sent;
    return send(*passwordLine);
}

platform::Result<void> ManagementClient::sendChallengeResponse(const QString& response) {
    if (question_.kind == Question::Kind::PendingAuth) {
        const auto line = mgmt::pendingResponseCommand(response);
        if (!line) return line.error();
        if (!isConnected()) return notSent();
        return send(*line);
    }
    if (question_.kind != Question::Kind::Dynamic || !dynamic_)
        return platform::Result<void>::failure(platform::Failure::Refused,
                                               QStringLiteral("no question from the server"));
    const auto userLine = mgmt::dynamicUsernameCommand(*dynamic_);
    if (!userLine) return userLine.error();
    const auto passwordLine = mgmt::dynamicResponseCommand(*dynamic_, response);
    if (!passwordLine) return passwordLine.error();
    if (!isConnected()) return notSent();
    if (auto sent = send(*userLine); !sent) return sent;
    return send(*passwordLine);
}

}  // namespace engine
