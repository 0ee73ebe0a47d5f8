// Without the package: -install writes a systemd unit for this install
// directory (openvpnservice.service), -remove stops and removes it, and
// -startup enables or disables it.
#pragma once

#include <string>

#include "paths.h"
#include "platform/result.h"

namespace service {

// Each says what it did on stdout; a failure says why in its words.
platform::Result<void> installUnit(const Paths& paths);
platform::Result<void> removeUnit(const Paths& paths);
platform::Result<void> setStartup(const Paths& paths, const std::string& mode);

// The unit file's text for the install directory and program given; empty
// when a unit file cannot name them.
std::string unitText(const std::string& installDir, const std::string& program);

}  // namespace service
