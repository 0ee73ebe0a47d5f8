// The command-line side of the service: -start runs it (once) and waits
// for its word, -stop ends it and its engine, wherever their pid files are.
#pragma once

#include <sys/types.h>

#include <vector>

#include "paths.h"
#include "platform/result.h"

namespace service {

// A command's exit status: 0 when it went through, 2 for a command line it
// refused (usageError), else 1; the failure's words said on stderr after
// "openvpnserv: " (nothing where it has none).
int exitStatus(const platform::Result<void>& done);
platform::Error usageError(const QString& words);

// openvpnserv -start: starts the service unless it runs; returns once it runs.
platform::Result<void> startService(const Paths& paths);

// openvpnserv -stop: ends every service of this program file and its
// engine, bounded, also when their pid files are gone.
void stopService(const Paths& paths);

// An openvpn whose service died without stopping it.
void endStrayEngine(const Paths& paths);

}  // namespace service
