// The client options the engine's service lets through to openvpn, which it
// runs as root: an allowed list, each option with a check of its arguments.
// Everything else is refused, so that whoever may write config.ovpn cannot
// make root's openvpn run a program, load a library, open a device or write
// a file. Files the options name (ca, cert, key, tls-auth, the account ...)
// are read by the service and copied in as inline blocks: openvpn opens no
// path of the operator's.
#pragma once

#include <QByteArray>
#include <QList>
#include <functional>

#include "platform/result.h"
#include "profile/ovpn_config.h"

namespace ovpn {

// How an option uses the file it names.
enum class FileUse {
    Text,     // PEM and key files: copied in as they are
    Binary,   // PKCS#12: copied in as base64
    Account,  // user name and password: the first two lines only
};

// Reads a file the operator's configuration names, as the service may read
// it; the path is as written there.
using FileReader = std::function<platform::Result<QByteArray>(const QByteArray& path)>;

struct Prepared {
    // What openvpn gets: the accepted options in the order they came, every
    // file inline.
    Config config;
    // The last auth-user-pass names no account: openvpn has to ask for it,
    // through the management interface.
    bool asksForPassword = false;
};

// Checks every option of the operator's file against the allowed list and
// builds what openvpn reads. Refused (Failure::Refused) at the first option
// that is not allowed, has arguments its check refuses, or names a file that
// cannot be copied in; the detail names the line, the directive and why, in
// Chinese: "第12行的指令“plugin”：不是VPN服务允许的客户端选项".
platform::Result<Prepared> prepareClientConfig(const Config& file, const FileReader& readFile);

// The names of every option the list allows, in its order.
QList<QByteArray> allowedOptions();

}  // namespace ovpn
