// Without the package: -install writes a systemd unit for this install
// directory (openvpnservice.service), -remove stops and removes it, and
// -startup enables or disables it.
#pragma once

#include <string>

#include "paths.h"

namespace service {

int installUnit(const Paths& paths);
int removeUnit(const Paths& paths);
int setStartup(const Paths& paths, const std::string& mode);

// The unit file's text for the install directory and program given; empty
// when a unit file cannot name them.
std::string unitText(const std::string& installDir, const std::string& program);

}  // namespace service
