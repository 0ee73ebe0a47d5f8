#include "management_hub.h"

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

// Consoles at once: far more than operators sit at one machine, and few
// enough that opening connections cannot use up the service's descriptors.
constexpr size_t kMaxConsoles = 32;

QByteArray bytes(std::string_view text) {
    return {text.data(), static_cast<qsizetype>(text.size())};
}
}  // namespace

ManagementHub::ManagementHub()
    : ManagementHub(std::make_unique<platform::LocalLineServer>(kEngineBounds),
                    std::make_unique<platform::LocalLineServer>(kConsoleBounds)) {}

ManagementHub::ManagementHub(std::unique_ptr<platform::LineServer> engineSide,
                             std::unique_ptr<platform::LineServer> consoles)
    : engineSide_(std::move(engineSide)), consoles_(std::move(consoles)) {
    using platform::LineServer;
    connect(engineSide_.get(), &LineServer::peerJoined, this, &ManagementHub::engineJoined);
    connect(engineSide_.get(), &LineServer::peerLeft, this, &ManagementHub::engineLeft);
    connect(engineSide_.get(), &LineServer::lineReceived, this, &ManagementHub::fromEngine);
    connect(consoles_.get(), &LineServer::peerJoined, this, &ManagementHub::consoleJoined);
    connect(consoles_.get(), &LineServer::peerLeft, this,
            [this](int peer) { relay_.left(management::Relay::Peer{peer}); });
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
}

void ManagementHub::engineLeft(int peer) {
    if (peer != enginePeer_) return;
    enginePeer_ = 0;
    relay_.reset();
}

void ManagementHub::announce(std::string_view news) {
    if (news == contract::kWayLostNews) wayLost_ = true;
    if (news == contract::kWayBackNews) wayLost_ = false;
    for (const management::Relay::Peer peer : relay_.peers())
        (void)consoles_->sendLine(peer, bytes(news));
}

// openvpn's lines go on as they are, but none that would pass for the
// service's own news.
void ManagementHub::fromEngine(int peer, const QByteArray& line) {
    if (peer != enginePeer_ || line.startsWith(contract::kServiceNewsHead)) return;
    for (const management::Relay::Peer to : relay_.route(line))
        if (to != management::Relay::kOwner) (void)consoles_->sendLine(to, line);
}

void ManagementHub::consoleJoined(int peer) {
    if (relay_.peers().size() >= kMaxConsoles) return consoles_->drop(peer);
    for (const QByteArray& line : relay_.joined(peer)) (void)consoles_->sendLine(peer, line);
    if (wayLost_) (void)consoles_->sendLine(peer, bytes(contract::kWayLostNews));
}

// Until openvpn has connected there is nobody to answer: a console waits for
// the greeting before it sends anything.
void ManagementHub::fromConsole(int peer, const QByteArray& line) {
    if (enginePeer_ == 0) {
        (void)consoles_->sendLine(peer, management::Relay::kRefusal);
        return;
    }
    const management::Relay::Command command = relay_.fromPeer(peer, line);
    (void)(command.forward ? engineSide_->sendLine(enginePeer_, command.line)
                           : consoles_->sendLine(peer, command.line));
}

}  // namespace service
