// What openvpn, run with the engine's rights, gets of the operator's
// config.ovpn: the file is read once (below the folder that holds it, no
// link followed, a regular file of bounded size), read with openvpn's own
// rules, checked against the allowed client options, and every file it
// names copied in. The result is written to run/engine/ (0700), where nobody
// but the service goes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "paths.h"
#include "platform/result.h"

namespace service {

// The folder that holds the operator's files: the package's state folder
// /var/lib/<d> when the install directory's config.ovpn is root's link to
// it there, else the install directory.
std::string operatorFolder(const Paths& paths);

struct EngineConfig {
    std::string file;  // what openvpn reads, in run/engine/
    bool asksForPassword = false;
    // For the log, once at each start: what was left out of the operator's
    // file or changed in it, and what is weak.
    QStringList report;
    // The names openvpn looks up to find its server (the remote and proxy
    // lines' hosts that are no address), for the leak guard.
    std::vector<std::string> serverNames;
};

// Where openvpn takes the account from: as the profile says (its file copied
// in), or asked over the management interface, where the console answers
// a challenge with it. openvpn takes a challenge's response only there: a
// profile with "static-challenge" has it asked there in any case.
enum class AccountFrom { Profile, Management };

// Failure::NotFound when there is no config.ovpn; otherwise the detail is a
// whole Chinese sentence for the log.
platform::Result<EngineConfig> writeEngineConfig(const Paths& paths,
                                                 AccountFrom from = AccountFrom::Profile);

// openvpnserv -check FILE: reads FILE as the service reads config.ovpn, the
// files it names below FILE's folder, as whoever runs it, and prints a line
// for each line left out or changed, or the refusal. Starts nothing.
// 0 when the service would run it, 1 when it refuses it.
int checkCommand(const std::string& file);

}  // namespace service
