// Who the service runs as, read once when it starts and the same for its
// whole life: root (the wrapper run by root where systemd does not run, or
// a build tree run as root), or an ordinary user (the package's own user
// under systemd, or a build tree run by its developer). Every choice that
// depends on it asks here.
#pragma once

#include <sys/types.h>

namespace service::run_mode {

// The service's effective user.
uid_t user();
// Whether that is root.
bool asRoot();

}  // namespace service::run_mode
