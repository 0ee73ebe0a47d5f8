// The name servers and domains the server pushes, applied by the service to
// its tunnel's interface only, when openvpn's hook hands them over: through
// systemd-resolved (a per-link setting that goes with the link) where it
// runs, through resolvconf (a record of the interface) where that is
// installed, and otherwise a line in the log saying they were not applied.
// The hook never fails the connection: openvpn would end on a failing up
// script.
//
// Applying and taking back are carried out on the service's event loop and
// never block it: resolved's answers and resolvconf's end are heard there.
// The changes are carried out one after another in the order asked, so a
// revert asked after an apply never overtakes it. What needs no answer is
// done before the call returns.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "profile/tunnel_dns.h"

namespace service::dns {

using Log = std::function<void(const QString&)>;
// Called from the loop once a change is carried out and its lines logged.
using Done = std::function<void()>;

// What the hook may use; tests point it elsewhere.
struct Tools {
    bool useResolved = true;
    // The first one that is executable is used.
    QStringList resolvconf{QStringLiteral("/usr/sbin/resolvconf"),
                           QStringLiteral("/sbin/resolvconf")};
    // How long resolvconf may run before it is killed.
    int programBoundMs = 10000;
};

// Applies the settings to their device and writes the record of what is
// applied to recordFile: written as soon as the way is chosen, before the
// answers (a console reads it when openvpn says it is connected, and a
// service killed meanwhile leaves it for the next one to take back), and
// removed when the settings were refused. Says in the log what it did or
// why it could not, once the answers arrived. A full tunnel (it carries the default route, and
// the server named name servers) becomes the way of every look-up of the
// machine (resolved's "~." and default route); any other tunnel never is:
// only its own domains are asked there.
void apply(const tunnel_dns::Settings& settings, const std::string& recordFile, const Tools& tools,
           const Log& log, bool fullTunnel = false, const Done& done = {});

// Takes back what the record in recordFile says was applied, and removes
// the record once that is answered. Nothing happens without a record, nor for a device of the
// record that is no tun or tap device: the machine's own links are never
// touched.
void revert(const std::string& recordFile, const Tools& tools, const Log& log,
            const Done& done = {});

// Whether the device is a tun or tap device.
bool isTunnelDevice(const QString& device);

// openvpn's route-up and down hook: hands script_type, dev and
// foreign_option_N from the environment to the service, as one line on
// standard output, which openvpn shares with the service (hook_line.h).
// It applies nothing itself. Always returns 0: openvpn would end on a
// failing hook.
int runHook();

}  // namespace service::dns
