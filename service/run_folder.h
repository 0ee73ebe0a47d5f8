// run/ below the install directory belongs to the service alone (0700; the
// service's user and the deliverable's group, 0750, where that group
// exists): pid files, the lock, the consoles' management socket, and
// engine/ (0700) with openvpn's socket and the configuration the service
// wrote for openvpn. run/ may be a link (the package links /opt/<d>/run to
// /run/<d>) when the link, the folder holding it and its target belong to
// the service's user and nobody else can write them.
#pragma once

#include <string>

#include "paths.h"
#include "platform/result.h"
#include "process_scan.h"

namespace service {

// Success when run/ is no link, or a link nobody but the service's user
// could have made or can redirect; otherwise why not.
platform::Result<void> checkRunLink(const Paths& paths);

// Serializes -start, -stop and -remove of one install directory: the lock's
// descriptor, or why there is none.
platform::Result<int> lockRun(const Paths& paths);

// run/ and run/engine/ made and given their owners and modes, or why not.
platform::Result<void> prepareRunFolder(const Paths& paths);

// "<pid>\n", written atomically right after the process started.
platform::Result<void> writePidFile(const std::string& file, pid_t pid);
// The pid on file, with the file's time as the process's start: a process
// that has the pid but started at another time is somebody else's.
proc::Record readPidFile(const std::string& file);

}  // namespace service
