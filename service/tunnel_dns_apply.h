// The name servers and domains the server pushes, applied to the tunnel's
// interface only, as the service's own up and down hook of openvpn: through
// systemd-resolved (a per-link setting that goes with the link) where it
// runs, through resolvconf (a record of the interface) where that is
// installed, and otherwise a line in the log saying they were not applied.
// The hook never fails the connection: openvpn would end on a failing up
// script.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "profile/tunnel_dns.h"

namespace service::dns {

using Log = std::function<void(const QString&)>;

// What the hook may use; tests point it elsewhere.
struct Tools {
    bool useResolved = true;
    // The first one that is executable is used.
    QStringList resolvconf{QStringLiteral("/usr/sbin/resolvconf"),
                           QStringLiteral("/sbin/resolvconf")};
};

// Applies the settings to their device and writes the record of what was
// applied to recordFile (removed when nothing was). Says in the log what it
// did or why it could not.
void apply(const tunnel_dns::Settings& settings, const std::string& recordFile, const Tools& tools,
           const Log& log);

// Takes back what the record in recordFile says was applied, and removes
// the record. Nothing happens without a record.
void revert(const std::string& recordFile, const Tools& tools, const Log& log);

// openvpn's up and down hook: reads script_type, dev and foreign_option_N
// from the environment, writes its log lines (GBK) to standard output,
// which openvpn shares with the service's log. Run as "down" without root
// it leaves the settings to the service. Always returns 0.
int runHook(const std::string& recordFile);

}  // namespace service::dns
