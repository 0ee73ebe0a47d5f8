#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "editions/profile.h"
#include "platform/result.h"

namespace connection {

// What the parameter dialog writes into config.ovpn.
struct ConnectionParams {
    QString port;    // as typed
    QString proto;   // combo text
    QString server;  // as typed
    QString cipher;  // combo text
    bool otp = false;
};

// The combo texts of the cipher list, in list order; the first depends on the
// dialog language.
QStringList cipherItems(const editions::EditionProfile& profile);

// The port as a whole number from 1 to 65535 (blanks, leading zeros and a "+"
// are accepted), or nothing.
std::optional<int> parsePort(const QString& text);

// A server openvpn can be given: a host name (letters, digits, '-' and '_'
// in labels between dots) or an IPv4 or IPv6 address; nothing with a blank,
// a control character, or a colon outside an IPv6 address.
bool serverAccepted(const QString& server);

// A protocol openvpn's client takes ("UDP", "TCP", "tcp-client", ...; any
// case); not an empty one.
bool protocolAccepted(const QString& proto);

// The file's lines: port, proto, remote, the cipher line when the cipher text
// is one of the list items, the edition's template lines, auth-user-pass.
// Refused when the port is not a valid port.
platform::Result<QStringList> configLines(const editions::EditionProfile& profile,
                                          const ConnectionParams& params);

// The template lines that follow the cipher line.
QStringList templateLines(editions::ConfigTemplate which);

// The four fields read back from lines 1 to 4; empty where the file or line
// is missing.
struct ConfigFields {
    QString port, proto, server, cipher;
};
ConfigFields readConfig(const QString& path, const editions::EditionProfile& profile);

}  // namespace connection
