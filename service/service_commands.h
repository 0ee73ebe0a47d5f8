// The command-line side of the service: -start runs it (once) and waits
// for its word, -stop ends it and its engine, wherever their pid files are.
#pragma once

#include <sys/types.h>

#include <vector>

#include "paths.h"

namespace service {

// openvpnserv -start: starts the service unless it runs; returns once it runs.
int startService(const Paths& paths);

// openvpnserv -stop: ends every service of this program file and its
// engine, bounded, also when their pid files are gone.
int stopService(const Paths& paths);

// openvpnserv -unguard: lifts a leak guard a killed service left holding
// (root, or CAP_NET_ADMIN); the package's removal uses it.
int liftGuard(const Paths& paths);

// An openvpn whose service died without stopping it.
void endStrayEngine(const Paths& paths);

}  // namespace service
