#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <string_view>

#include "editions/profile.h"
#include "platform/command.h"
#include "platform/process.h"
#include "profile/service_contract.h"

namespace engine {

// The engine's programs below the install directory. The files the console
// and the service share are in profile/service_contract.h.
inline constexpr std::string_view kWrapper = "bin/openvpnserv";
// The service's name in /proc/PID/comm.
inline constexpr QStringView kProcessName = u"openvpnserv";
// The help pages below the install directory.
inline constexpr std::string_view kHelpFile = "help/index.html";

// The maintenance tools of the engine.
enum class Tool { AddTap32, DelTap32, AddTap64, DelTap64, InstallService, RemoveService };

// A file below the install directory: `tail` is relative, with "/" between
// folders ("log/config.log").
QString installFile(const QString& installDir, std::string_view tail);
QString installFile(const QString& installDir, QStringView tail);

// "<install dir>/bin/openvpnserv -start", hidden; the caller waits for it.
platform::Command startCommand(const QString& installDir);
// The edition's stop command: "cmd /c NET STOP openvpnservice" (minimized),
// or the wrapper with "-stop" or "-remove" (hidden).
platform::Command stopCommand(const editions::EditionProfile& profile, const QString& installDir);
platform::Command toolCommand(Tool tool, const QString& installDir);
// "sc config OpenVPNService start= auto" / "demand", hidden.
platform::Command startTypeCommand(bool automatic, const QString& installDir);

// True when at least one engine service process runs; a failure when the
// process query itself failed.
platform::Result<bool> engineRunning(platform::ProcessControl& processes);

}  // namespace engine
