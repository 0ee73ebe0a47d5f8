#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <string_view>

#include "editions/profile.h"
#include "engine/service_contract.h"
#include "platform/command.h"
#include "platform/process.h"

namespace engine {

// The engine's programs below the install directory, named as the Windows
// layout names them (platform::linuxTail maps them). The files the console
// and the service share are in engine/service_contract.h, in their Linux form.
inline constexpr QStringView kWrapper = u"\\bin\\openvpnserv.exe";
inline constexpr QStringView kProcessName = u"openvpnserv.exe";

// The maintenance tools of the engine.
enum class Tool { AddTap32, DelTap32, AddTap64, DelTap64, InstallService, RemoveService };

QString enginePath(const QString& installDir, QStringView windowsTail);
// A file of engine/service_contract.h below the install directory.
QString installFile(const QString& installDir, std::string_view tail);

// install dir + "\bin\openvpnserv.exe -start", hidden; the caller waits for it.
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
