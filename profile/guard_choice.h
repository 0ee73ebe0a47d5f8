// The operators' choice of the leak guard, in its own small file beside the
// configuration (contract::kGuardChoiceFile): the console writes it, the
// service reads it at every start and whenever it changes. Two lines,
// "leak_guard=1" and "leak_guard_lan=0" (CR LF); a line it does not know is
// ignored, and whatever is not "1" is off.
#pragma once

#include <QByteArray>

namespace guard_choice {

struct Choice {
    // Every packet outside the tunnel is held back while the VPN is meant
    // to be up.
    bool on = false;
    // The local networks stay reachable (printers, file shares).
    bool lan = false;
    friend bool operator==(const Choice&, const Choice&) = default;
};

Choice parse(const QByteArray& text);
QByteArray format(const Choice& choice);

}  // namespace guard_choice
