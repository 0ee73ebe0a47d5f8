// The leak guard at boot: set before the network comes up, where the
// operators chose start-on-boot and the guard, so that nothing leaves
// before the engine's first connection; the engine takes it over.
#pragma once

#include "paths.h"
#include "platform/result.h"

namespace service {

// openvpnserv -guard: sets the guard when the operators' choice says so
// (nothing otherwise). Needs CAP_NET_ADMIN.
platform::Result<void> setGuardAtBoot(const Paths& paths);

}  // namespace service
