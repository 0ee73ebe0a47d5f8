#include "management_hub.h"

#include <QDateTime>
#include <algorithm>

#include "platform/accounts.h"
#include "profile/service_contract.h"

namespace service {

namespace {
using Bounds = platform::LocalLineServer::Bounds;
// openvpn's lines carry a server's text (a question, a message) of at most
// a control packet's size; the consoles send short commands.
constexpr Bounds kEngineBounds{.line = qsizetype{64} * 1024, .unsent = qint64{1024} * 1024};
// A console reads what it is sent at once: a quarter of a megabyte unread
// is a console that stopped reading.
constexpr Bounds kConsoleBounds{.line = 4096, .unsent = qint64{256} * 1024};

// The log names a user's console let go once a minute at most: a user who
// connects and floods again and again cannot fill the log.
constexpr qint64 kSayEveryMs = qint64{60} * 1000;

// A console whose user the kernel did not say: all such count as one user.
constexpr uid_t kUnknownUser = static_cast<uid_t>(-1);

QByteArray bytes(std::string_view text) {
    return {text.data(), static_cast<qsizetype>(text.size())};
}

QString nameOf(uid_t user) {
    return user == kUnknownUser ? QStringLiteral("（未知）") : platform::userName(user);
}

QString floodText(uid_t user) {
    return QStringLiteral(
               "用户 %1 的控制台不停发送命令而不等待应答，VPN服务断开了这个控制台，"
               "openvpn 继续运行。")
        .arg(nameOf(user));
}

QString deafText(uid_t user) {
    return QStringLiteral(
               "用户 %1 的控制台不读取VPN服务发给它的内容，VPN服务断开了这个控制台，"
               "openvpn 继续运行。")
        .arg(nameOf(user));
}
}  // namespace

// What all consoles may have sent openvpn unanswered (each command with its
// line end) fits in what the hub lets wait for openvpn to read: no console
// can end openvpn's connection.
static_assert(static_cast<qint64>(ManagementHub::kMaxConsoles) *
                  (management::Relay::kMaxAwaitingBytes +
                   static_cast<qint64>(management::Relay::kMaxAwaiting)) <
              kEngineBounds.unsent);

ManagementHub::ManagementHub()
    : ManagementHub(std::make_unique<platform::LocalLineServer>(kEngineBounds),
                    std::make_unique<platform::LocalLineServer>(kConsoleBounds)) {}

ManagementHub::ManagementHub(std::unique_ptr<platform::LineServer> engineSide,
                             std::unique_ptr<platform::LineServer> consoles)
    : engineSide_(std::move(engineSide)), consoles_(std::move(consoles)) {
    clock_.start();
    using platform::LineServer;
    connect(engineSide_.get(), &LineServer::peerJoined, this, &ManagementHub::engineJoined);
    connect(engineSide_.get(), &LineServer::peerLeft, this, &ManagementHub::engineLeft);
    connect(engineSide_.get(), &LineServer::lineReceived, this, &ManagementHub::fromEngine);
    connect(consoles_.get(), &LineServer::peerJoined, this, &ManagementHub::consoleJoined);
    connect(consoles_.get(), &LineServer::peerLeft, this, &ManagementHub::consoleLeft);
    connect(consoles_.get(), &LineServer::lineReceived, this, &ManagementHub::fromConsole);
}

ManagementHub::~ManagementHub() {
    engineSide_->disconnect(this);
    consoles_->disconnect(this);
    close();
}

platform::Result<void> ManagementHub::listen(const QString& engineSocket,
                                             const QString& consoleSocket) {
    using Access = platform::LineServer::Access;
    // engine/ lets in the service and openvpn's own user; run/ the group.
    if (auto listening = engineSide_->listen(engineSocket, Access::Folder); !listening)
        return listening;
    return consoles_->listen(consoleSocket, Access::Folder);
}

void ManagementHub::close() {
    consoles_->close();
    engineSide_->close();
}

// Only the openvpn the service started, once: anyone else who reached the
// socket is let go.
void ManagementHub::engineJoined(int peer) {
    if (enginePeer_ != 0 || engine_ <= 0 || engineSide_->peerProcess(peer) != engine_)
        return engineSide_->drop(peer);
    enginePeer_ = peer;
    relay_.reset();
    for (const QByteArray& line : subscriptions_) {
        relay_.ownerSent(line);
        (void)engineSide_->sendLine(enginePeer_, line);
    }
}

// "state on" once; "bytecount N" as last asked.
void ManagementHub::remember(const QByteArray& command) {
    const bool interval = command.startsWith("bytecount ");
    if (command != "state on" && !interval) return;
    std::erase_if(subscriptions_, [&](const QByteArray& kept) {
        return kept == command || (interval && kept.startsWith("bytecount "));
    });
    subscriptions_.push_back(command);
}

namespace {
// openvpn's state line for a wait between two tries: "<time>,RECONNECTING,<why>,,,,,".
QByteArray reconnectingState(const QString& why) {
    QByteArray reason = why.toUtf8();
    reason.replace(',', ' ');
    return QByteArray::number(QDateTime::currentSecsSinceEpoch()) + ",RECONNECTING," + reason +
           ",,,,,";
}
}  // namespace

void ManagementHub::reconnecting(const QString& why) {
    const QByteArray line = ">STATE:" + reconnectingState(why);
    for (const management::Relay::Peer peer : relay_.peers()) toConsole(peer, line);
}

void ManagementHub::engineLeft(int peer) {
    if (peer != enginePeer_) return;
    enginePeer_ = 0;
    relay_.reset();
}

void ManagementHub::announce(std::string_view news) {
    if (news == contract::kWayLostNews) wayLost_ = true;
    if (news == contract::kWayBackNews) wayLost_ = false;
    for (const management::Relay::Peer peer : relay_.peers()) toConsole(peer, bytes(news));
}

// openvpn's lines go on as they are, but none that would pass for the
// service's own news.
void ManagementHub::fromEngine(int peer, const QByteArray& line) {
    if (peer != enginePeer_ || line.startsWith(contract::kServiceNewsHead)) return;
    for (const management::Relay::Peer to : relay_.route(line))
        if (to != management::Relay::kOwner) toConsole(to, line);
}

// A console beyond its user's share, or beyond all, hears why and is let go.
void ManagementHub::consoleJoined(int peer) {
    const uid_t user = consoles_->peerUser(peer).value_or(kUnknownUser);
    if (const platform::Result<void> taken = admit(user); !taken) {
        (void)consoles_->sendLine(
            peer, bytes(contract::kServiceNewsHead) + "REFUSED," + taken.detail().toUtf8());
        return consoles_->drop(peer);
    }
    users_[peer] = user;
    for (const QByteArray& line : relay_.joined(peer)) toConsole(peer, line);
    if (wayLost_) toConsole(peer, bytes(contract::kWayLostNews));
    if (pauseEnds_) toConsole(peer, waitingNews());
}

// ">SERVICE:WAITING,<seconds left>,<why>"
QByteArray ManagementHub::waitingNews() const {
    const qint64 left = pauseEnds_ ? (pauseEnds_->remainingTime() + 999) / 1000 : 0;
    return bytes(contract::kServiceNewsHead) + "WAITING," + QByteArray::number(left) + ',' +
           pauseWhy_.toUtf8();
}

void ManagementHub::waiting(int seconds, const QString& why) {
    reconnecting(why);
    pauseEnds_ = QDeadlineTimer(qint64{seconds} * 1000);
    pauseWhy_ = why;
    const QByteArray news = waitingNews();
    for (const management::Relay::Peer peer : relay_.peers()) toConsole(peer, news);
}

void ManagementHub::running() { pauseEnds_.reset(); }

void ManagementHub::consoleLeft(int peer) {
    relay_.left(peer);
    users_.erase(peer);
}

// Whether a new console of `user` is taken; Busy, with why, when its user
// or the service has as many as it takes.
platform::Result<void> ManagementHub::admit(uid_t user) const {
    const auto own = static_cast<size_t>(std::count_if(
        users_.begin(), users_.end(), [user](const auto& taken) { return taken.second == user; }));
    if (own >= kMaxConsolesOfUser)
        return platform::Result<void>::failure(
            platform::Failure::Busy,
            QStringLiteral("该用户已有%1个控制台连接VPN服务，请先关闭其中一个控制台。")
                .arg(kMaxConsolesOfUser));
    if (users_.size() >= kMaxConsoles)
        return platform::Result<void>::failure(
            platform::Failure::Busy,
            QStringLiteral("VPN服务已有%1个控制台连接，请先关闭其中一个控制台。")
                .arg(kMaxConsoles));
    return {};
}

// A console the server lets go as it sends (too much waits for it unread)
// is named in the log.
void ManagementHub::toConsole(int peer, const QByteArray& line) {
    const auto taken = users_.find(peer);
    if (taken == users_.end()) return;
    const uid_t user = taken->second;
    if (!consoles_->sendLine(peer, line) && users_.count(peer) == 0) say(user, deafText(user));
}

void ManagementHub::dropFlooding(int peer) {
    const auto taken = users_.find(peer);
    if (taken == users_.end()) return;
    say(taken->second, floodText(taken->second));
    consoles_->drop(peer);
}

void ManagementHub::say(uid_t user, const QString& text) {
    const qint64 now = clock_.elapsed();
    const auto last = lastSaid_.find(user);
    if (last != lastSaid_.end() && now - last->second < kSayEveryMs) return;
    lastSaid_[user] = now;
    Q_EMIT said(text);
}

// Until openvpn has connected there is nobody to answer: a console waits for
// the greeting before it sends anything.
void ManagementHub::fromConsole(int peer, const QByteArray& line) {
    if (enginePeer_ == 0 && pauseEnds_ && line.trimmed() == "state") {
        // openvpn's own answer while it waits between two tries.
        toConsole(peer, reconnectingState(pauseWhy_));
        return toConsole(peer, "END");
    }
    // Asked while no openvpn is there: asked of the next one, and answered
    // as openvpn answers it.
    if (enginePeer_ == 0 && line == "state on") {
        remember(line);
        return toConsole(peer, kStateOnAnswer);
    }
    if (enginePeer_ == 0) return toConsole(peer, management::Relay::kRefusal);
    using Verdict = management::Relay::Verdict;
    const management::Relay::Command command = relay_.fromPeer(peer, line);
    if (command.verdict == Verdict::Forward) {
        remember(command.line);
        (void)engineSide_->sendLine(enginePeer_, command.line);
    } else if (command.verdict == Verdict::Refuse)
        toConsole(peer, command.line);
    else
        dropFlooding(peer);
}

}  // namespace service
