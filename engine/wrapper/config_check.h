#pragma once

// The service's check of config.ovpn before openvpn (run as root) reads it.
// Whoever can write the file must not be able to make openvpn run a program,
// load a library, change its working or root directory, or write files
// outside the install directory. The file is split into directives the way
// openvpn 2.6 does: comments, quoting, backslash escapes, a leading "--",
// "setenv opt", <connection> blocks and inline file bodies, which are data.

#include <QByteArray>

namespace wrapper {

struct ConfigVerdict {
    bool allowed = true;
    // The refused directive (its name as openvpn knows it) and its 1-based line.
    int line = 0;
    QByteArray directive;
    // The last auth-user-pass names no file: openvpn has to ask for the
    // account and password.
    bool asksForPassword = false;
};

ConfigVerdict checkConfig(const QByteArray& bytes);

}  // namespace wrapper
