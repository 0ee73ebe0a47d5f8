#pragma once

#include <QString>
#include <QStringView>
#include <optional>

#include "editions/profile.h"
#include "platform/command.h"
#include "platform/process.h"

namespace engine {

// The engine's files and programs below the install directory, named as the
// Windows layout names them (platform::linuxTail maps them).
inline constexpr QStringView kWrapper = u"\\bin\\openvpnserv.exe";
inline constexpr QStringView kProcessName = u"openvpnserv.exe";
inline constexpr QStringView kConfigFile = u"\\config.ovpn";
inline constexpr QStringView kCredentialsFile = u"\\pwd.txt";
inline constexpr QStringView kLogFile = u"\\log\\config.log";

// The maintenance tools of the engine.
enum class Tool { AddTap32, DelTap32, AddTap64, DelTap64, InstallService, RemoveService };

QString enginePath(const QString& installDir, QStringView windowsTail);

// install dir + "\bin\openvpnserv.exe -start", hidden; the caller waits for it.
platform::Command startCommand(const QString& installDir);
// The edition's stop command: "cmd /c NET STOP openvpnservice" (minimized),
// or the wrapper with "-stop" or "-remove" (hidden).
platform::Command stopCommand(const editions::EditionProfile& profile, const QString& installDir);
platform::Command toolCommand(Tool tool, const QString& installDir);
// "sc config OpenVPNService start= auto" / "demand", hidden.
platform::Command startTypeCommand(bool automatic, const QString& installDir);

// True when at least one engine service process runs; nothing when the
// process query itself failed.
std::optional<bool> engineRunning(platform::ProcessControl& processes);

}  // namespace engine
