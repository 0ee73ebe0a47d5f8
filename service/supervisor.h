// The service proper: it prepares openvpn's configuration, runs openvpn
// (engine_run.h) again whenever it should, and leaves nothing behind.
#pragma once

#include <string>

#include "paths.h"
#include "service_commands.h"

namespace service {

// openvpnserv -service [FD]: runs until stopped; tells the starter on FD
// once it runs, or why it cannot (start_answer.h).
int runService(const Paths& paths, int readyFd);

// Seconds before the service starts an engine that ended unasked again, for
// the attempt given (0 first): 1, 2, 4 ... 60.
int restartDelaySeconds(int attempt);

// Where the service looks for openvpn.
std::string findOpenvpn();

}  // namespace service
