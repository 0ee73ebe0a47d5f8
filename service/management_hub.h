// openvpn's management connection, held by the service, and the consoles'
// socket beside it. openvpn connects to the service (--management-client) on
// a socket in engine/, which only the service enters, and the service takes
// that connection from the openvpn it started alone. The consoles connect to
// the service's socket in run/, which the group reaches; what they send goes
// to openvpn only where it is a command a console needs (Relay).
//
// The socket is shared fairly: each user (as the kernel saw the console
// connect) has a few consoles at once, and all users together a bound; a
// console beyond either is told why and let go. A console that floods (more
// commands awaiting replies than the relay allows) or does not read (more
// unread than the consoles' bound) is let go alone, and the log names its
// user, once a minute at most; openvpn's connection is never ended for a
// console.
#pragma once

#include <sys/types.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "management_relay.h"
#include "platform/line_server.h"
#include "platform/result.h"

namespace service {

class ManagementHub final : public QObject {
    Q_OBJECT
public:
    // On local sockets.
    ManagementHub();
    // On the given servers: openvpn's side and the consoles'.
    ManagementHub(std::unique_ptr<platform::LineServer> engineSide,
                  std::unique_ptr<platform::LineServer> consoles);
    ~ManagementHub() override;

    // Listens for openvpn at `engineSocket` and for the consoles at
    // `consoleSocket`.
    platform::Result<void> listen(const QString& engineSocket, const QString& consoleSocket);
    // The one process whose connection is openvpn's.
    void expect(pid_t engine) { engine_ = engine; }
    // Closes both sockets and every connection.
    void close();

    // The service's own news (contract::kWayLostNews, ...) to every console.
    // The way's loss is also told to consoles that join until it is back.
    void announce(std::string_view news);
    // Between two runs of openvpn: the wait and why. Every console hears it,
    // a console that joins meanwhile too, and a console's `state` is
    // answered by the service itself (openvpn's RECONNECTING) until running().
    void waiting(int seconds, const QString& why);
    void running();
    // openvpn ended and another is started: every console hears it as
    // openvpn's own RECONNECTING, with the reason.
    void reconnecting(const QString& why);

    // openvpn asks for a password and nobody has answered it yet.
    bool passwordAsked() const { return relay_.passwordAsked(); }
    bool engineConnected() const { return enginePeer_ != 0; }

    // Consoles at once, of one user and of all: more than operators open at
    // one machine, few enough that opening connections cannot use up the
    // service's descriptors, and the share of one user leaves room for
    // others.
    static constexpr size_t kMaxConsolesOfUser = 4;
    static constexpr size_t kMaxConsoles = 32;
    // openvpn's answer to "state on", which the service gives while no
    // openvpn is connected (it asks the next one).
    static constexpr const char* kStateOnAnswer = "SUCCESS: real-time state notification set to ON";

Q_SIGNALS:
    // A line for the service's log: a console was let go, and why; a user's
    // once a minute at most.
    void said(const QString& text);

private:
    void engineJoined(int peer);
    void engineLeft(int peer);
    void fromEngine(int peer, const QByteArray& line);
    void consoleJoined(int peer);
    void consoleLeft(int peer);
    void fromConsole(int peer, const QByteArray& line);
    platform::Result<void> admit(uid_t user) const;
    void toConsole(int peer, const QByteArray& line);
    void dropFlooding(int peer);
    void remember(const QByteArray& command);
    void say(uid_t user, const QString& text);

    std::unique_ptr<platform::LineServer> engineSide_;
    std::unique_ptr<platform::LineServer> consoles_;
    management::Relay relay_;
    // The user of each console taken.
    std::map<int, uid_t> users_;
    // When the log last named each user's console let go.
    std::map<uid_t, qint64> lastSaid_;
    QElapsedTimer clock_;
    bool wayLost_ = false;
    // While no openvpn runs: when the wait ends, and why it is.
    std::optional<QDeadlineTimer> pauseEnds_;
    QString pauseWhy_;
    QByteArray waitingNews() const;
    // What consoles asked openvpn to tell them as it happens ("state on",
    // "bytecount N"): asked again of every new openvpn, in the service's name.
    std::vector<QByteArray> subscriptions_;
    pid_t engine_ = -1;
    int enginePeer_ = 0;
};

}  // namespace service
