// The leak guard as this install has it: the operators' choice, the table
// and its record; set at boot before the network comes up (where the
// operators chose start-on-boot and the guard), so that nothing leaves
// before the engine's first connection, and lifted where a killed service
// left it.
#pragma once

#include "leak_guard.h"
#include "paths.h"
#include "platform/packet_filter.h"
#include "platform/result.h"
#include "profile/guard_choice.h"

namespace service {

// The operators' choice: a file anyone of them may have written, read
// without following a link; none (or unreadable) is off.
guard_choice::Choice readGuardChoice(const Paths& paths);

// This install's guard on `tables`.
guard::Guard guardOf(const Paths& paths, platform::packet_filter::Tables& tables, guard::Log log);

// openvpnserv -guard: sets the guard when the operators' choice says so
// (nothing otherwise). Needs CAP_NET_ADMIN.
platform::Result<void> setGuardAtBoot(const Paths& paths);

// openvpnserv -unguard: lifts a leak guard a killed service left holding
// (root, or CAP_NET_ADMIN); the package's removal and a root's -stop use it.
platform::Result<void> liftGuard(const Paths& paths);

}  // namespace service
