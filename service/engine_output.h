// What the service learns from openvpn's output. openvpn prints what a
// server sends (its certificate's name, its control messages, pushed
// options) inside its own lines, never at their start (it keeps no line
// break of the server's): a line counts only where openvpn's own words
// open it, so a server's text cannot pass for one.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace service::engine_output {

enum class Kind {
    Other,
    Connected,      // the tunnel is up
    DeviceOpened,   // value: the tunnel's device
    ServerAddress,  // value: the address openvpn talks to (IPv4 or IPv6, no port)
    Restarting,     // openvpn starts the connection again (SIGUSR1, SIGHUP)
    LoginAnswered,  // the server answered the login (and did not refuse it)
    LoginRefused,   // the account or password was refused
    CipherRefused,  // the server refused the cipher
    Challenge,      // value: the server's question ("CRV1:...")
    NoDeviceRight,  // openvpn may not create the tunnel's device
};

struct Event {
    Kind kind = Kind::Other;
    QByteArray value;
    bool overUdp = false;  // ServerAddress: openvpn talks to it over UDP
    // The server refused the login, one way or another.
    bool loginFailed() const {
        return kind == Kind::LoginRefused || kind == Kind::CipherRefused || kind == Kind::Challenge;
    }
    // The server answered the login: a request for the account is no
    // longer open.
    bool loginSettled() const {
        return loginFailed() || kind == Kind::LoginAnswered || kind == Kind::Connected;
    }
};

// What a line (without its line end) of openvpn's output, run with
// --suppress-timestamps, tells.
Event read(QByteArrayView line);

// What the operator is told of it in the log; empty for nothing.
QString explanation(const Event& event);

// openvpn run with --user gives root up once it has connected, keeping
// CAP_NET_ADMIN only. Where it must open its device again later (the server
// pushed other settings on a reconnection) it may not, and ends: that is no
// missing right of the service, and openvpn is started again from the
// beginning. Fed openvpn's events in order, tells that refusal apart.
class ReopenAfterDrop {
public:
    explicit ReopenAfterDrop(bool dropsRoot) : dropsRoot_(dropsRoot) {}
    // Whether the event is openvpn's refusal to open the device after it
    // gave root up.
    bool refused(const Event& event);

private:
    bool dropsRoot_;
    bool connected_ = false;
};

}  // namespace service::engine_output
