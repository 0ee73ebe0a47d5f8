// The service proper: it prepares openvpn's configuration, starts openvpn
// with a clean environment, writes its output into the log, answers -stop,
// and ends whatever openvpn left behind.
#pragma once

#include "paths.h"

namespace service {

// openvpnserv -service [FD]: runs until stopped; tells the starter on FD
// "OK" once it runs, or why it cannot.
int runService(const Paths& paths, int readyFd);

// openvpnserv -start: starts the service unless it runs; returns once it runs.
int startService(const Paths& paths);

// openvpnserv -stop: ends every service of this program file and its
// engine, bounded, also when their pid files are gone.
int stopService(const Paths& paths);

// Seconds before the service starts an engine that ended unasked again, for
// the attempt given (0 first): 1, 2, 4 ... 60.
int restartDelaySeconds(int attempt);

// Where the service looks for openvpn.
std::string findOpenvpn();

}  // namespace service
