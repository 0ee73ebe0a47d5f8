#pragma once

// openvpn serves one management client at a time, and whoever holds it
// drives the engine's openvpn. So the service holds it (the owner) and
// relays it to every console over a socket of its own: openvpn's
// notifications go to every console, each command's reply goes back to the
// console that sent it, and a console's command reaches openvpn only where
// it is one a console needs. This is the bookkeeping; the sockets are the management hub's.

#include <QByteArray>
#include <QByteArrayView>
#include <deque>
#include <optional>
#include <vector>

namespace service::management {

class Relay final {
public:
    // A console on the relay; kOwner is the owner itself.
    using Peer = int;
    static constexpr Peer kOwner = 0;
    // openvpn's own answer to a command it does not know; a console hears it
    // for every command the relay does not forward.
    static constexpr const char* kRefusal = "ERROR: unknown command, enter 'help' for more options";

    // What to do with a line a relayed console sent.
    struct Command {
        bool forward = false;  // send `line` to openvpn; else `line` is the refusal to send back
        QByteArray line;
    };

    // The owner sent `line` to openvpn.
    void ownerSent(QByteArrayView line);
    // A relayed console sent `line`. Only the commands a console sends are
    // forwarded: "state on", "state", "bytecount N", "hold release" and the
    // answers to a password request; anything else ("verb", "mute", "test",
    // "signal", "log", "echo", "client-kill", ...), and anything from a
    // console that has not joined or has left, is refused. "cr-response"
    // (a server's question answered) counts among the answers.
    Command fromPeer(Peer peer, QByteArrayView line);
    // The consoles a line from openvpn goes to: a notification (">...") to
    // every console, a reply to the one whose command it answers.
    std::vector<Peer> route(QByteArrayView line);
    // A console joined: what it is sent first (openvpn's greeting, the
    // server's question and a password request still open, which openvpn
    // will not repeat).
    std::vector<QByteArray> joined(Peer peer);
    // A console left: replies still owed to it go nowhere.
    void left(Peer peer);
    // openvpn's connection ended: nothing is owed to anyone.
    void reset();

    std::vector<Peer> peers() const { return peers_; }
    // openvpn asks for a password, and nobody has answered yet.
    bool passwordAsked() const { return openRequest_.has_value(); }

private:
    struct Pending {
        Peer peer;
        bool list;  // answered by lines up to "END"
    };
    void expect(Peer peer, QByteArrayView command);
    void answered(QByteArrayView line);

    std::vector<Peer> peers_;
    // openvpn's first line, which it says once per connection.
    std::optional<QByteArray> greeting_;
    std::deque<Pending> pending_;
    // The last password request, until someone answers it or the tunnel
    // connects.
    std::optional<QByteArray> openRequest_;
    // The server's last question (a failed login's "CRV1", a pending
    // login's CR_TEXT), until it is answered or the tunnel connects.
    std::optional<QByteArray> question_;
};

}  // namespace service::management
