#pragma once

// openvpn serves one management client at a time, and whoever holds it
// drives the engine's openvpn. So the service holds it (the owner) and
// relays it to every console over a socket of its own: openvpn's
// notifications go to every console, each command's reply goes back to the
// console that sent it, and a console's command reaches openvpn only where
// it is one a console needs. This is the bookkeeping; the sockets are the management hub's.
//
// openvpn answers commands one after the other, in the order it got them.
// So every command forwarded is kept, with its console, in that order, and
// each reply goes to the console of the oldest command not yet answered.
// Each console has its own queue of commands awaiting replies, bounded: a
// console over the bound floods and is let go, and what it still awaits is
// read off openvpn and dropped, so no console can make another's reply go
// astray, and what all consoles together have sent openvpn unanswered stays
// small.

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>
#include <deque>
#include <map>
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

    // Commands of one console awaiting replies, and their bytes: one more
    // is a flood. Far more than a console sends before it hears back (it
    // asks "state on", "state", "bytecount", "hold release", or answers a
    // password request, and waits), and together, for every console the
    // hub takes, well below what the hub lets wait for openvpn to read.
    static constexpr size_t kMaxAwaiting = 16;
    static constexpr qsizetype kMaxAwaitingBytes = qsizetype{8} * 1024;

    enum class Verdict {
        Forward,  // send `line` to openvpn
        Refuse,   // send `line`, the refusal, back to the console
        Flood,    // the console has too many commands awaiting replies: let it go
    };
    // What to do with a line a relayed console sent.
    struct Command {
        Verdict verdict = Verdict::Refuse;
        QByteArray line;
    };

    // The owner sent `line` to openvpn.
    void ownerSent(QByteArrayView line);
    // A relayed console sent `line`. Only the commands a console sends are
    // forwarded: "state on", "state", "bytecount N", "hold release" and the
    // answers to a password request; anything else ("verb", "mute", "test",
    // "signal", "log", "echo", "client-kill", ...), and anything from a
    // console that has not joined or has left, is refused. "cr-response"
    // (a server's question answered) counts among the answers. A command
    // beyond the console's bound is a flood, and nothing is kept of it.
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

    // The consoles joined, in the order of their numbers.
    std::vector<Peer> peers() const;
    // The commands of a console awaiting replies.
    size_t awaiting(Peer peer) const;
    // openvpn asks for a password, and nobody has answered yet.
    bool passwordAsked() const { return openRequest_.has_value(); }

private:
    // A command forwarded, in the order openvpn got it.
    struct Sent {
        Peer peer;
        bool list;  // answered by lines up to "END"
    };
    struct Console {
        std::deque<QByteArray> awaiting;  // its commands not yet answered, oldest first
        qsizetype bytes = 0;
    };
    void expect(Peer peer, QByteArrayView command);
    void settled(Peer peer);
    void answered(QByteArrayView line);

    std::map<Peer, Console> consoles_;
    std::deque<Sent> sent_;
    // openvpn's first line, which it says once per connection.
    std::optional<QByteArray> greeting_;
    // The last password request, until someone answers it or the tunnel
    // connects.
    std::optional<QByteArray> openRequest_;
    // The server's last question (a failed login's "CRV1", a pending
    // login's CR_TEXT), until it is answered or the tunnel connects.
    std::optional<QByteArray> question_;
};

}  // namespace service::management
