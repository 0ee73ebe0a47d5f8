#pragma once

// openvpn serves one management client at a time; a second one waits,
// connected but unanswered, until the first leaves. So the console that
// holds the connection (the owner) relays it to the others over a socket of
// its own: openvpn's notifications go to every console, and each command's
// reply goes back to the console that sent it. This is the bookkeeping; the
// sockets are the management client's.

#include <QByteArray>
#include <QByteArrayView>
#include <deque>
#include <optional>
#include <vector>

namespace engine::management {

class Relay final {
public:
    // A console on the relay; kOwner is the owner itself.
    using Peer = int;
    static constexpr Peer kOwner = 0;

    // What to do with a line a relayed console sent.
    struct Command {
        bool forward = false;  // send `line` to openvpn; else `line` is the refusal to send back
        QByteArray line;
    };

    // The owner sent `line` to openvpn.
    void ownerSent(QByteArrayView line);
    // A relayed console sent `line`. Only the commands a console sends are
    // forwarded: "state on", "state", "bytecount N", "hold release" and the
    // answers to a password request; anything else, and anything from a
    // console that has not joined or has left, is refused. "cr-response"
    // (a server's question answered) counts among the answers.
    Command fromPeer(Peer peer, QByteArrayView line);
    // The consoles a line from openvpn goes to: a notification (">...") to
    // every console, a reply to the one whose command it answers.
    std::vector<Peer> route(QByteArrayView line);
    // A console joined: what it is sent first (the server's question and a
    // password request still open, which openvpn will not repeat).
    std::vector<QByteArray> joined(Peer peer);
    // A console left: replies still owed to it go nowhere.
    void left(Peer peer);
    // openvpn's connection ended: nothing is owed to anyone.
    void reset();

    std::vector<Peer> peers() const { return peers_; }

private:
    struct Pending {
        Peer peer;
        bool list;  // answered by lines up to "END"
    };
    void expect(Peer peer, QByteArrayView command);
    void answered(QByteArrayView line);

    std::vector<Peer> peers_;
    std::deque<Pending> pending_;
    // The last password request, until someone answers it or the tunnel
    // connects.
    std::optional<QByteArray> openRequest_;
    // The server's last question (a failed login's "CRV1", a pending
    // login's CR_TEXT), until it is answered or the tunnel connects.
    std::optional<QByteArray> question_;
};

}  // namespace engine::management
