// The service may give a program another user (CAP_SETUID, CAP_SETGID) for
// one reason: openvpn runs as its own user. A filter of the kernel's, which
// the service and everything it starts keep, lets the service become that
// user and group alone: no other user (root least of all), no other group,
// no supplementary group. Code that took the service over gains nothing
// from the two capabilities but what openvpn already has.
#pragma once

#include <sys/types.h>

#include "platform/result.h"

namespace service {

platform::Result<void> confineUserChanges(uid_t user, gid_t group);

}  // namespace service
