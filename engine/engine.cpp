/*
 * Builds the platform::Command values the console uses to drive the engine and asks whether the
 * engine runs. Every program path is the install directory joined to a relative tail by
 * installFile. The wrapper helper gives the service wrapper one option and a window style, and
 * passes the install directory as the command's last field. The start, stop, tool and start-type
 * commands differ only in that option, any extra arguments and the style; the tap scripts run with
 * no arguments in a normal window. engineRunning counts processes named kProcessName.
 */
#include "engine/engine.h"

namespace engine {

using platform::Command;
using platform::WindowStyle;

namespace {

// Each wrapper command carries exactly one option here; callers append more arguments, as
// startTypeCommand does.
Command wrapper(const QString& installDir, const QString& option, WindowStyle style) {
    return Command{installFile(installDir, kWrapper), {option}, style, installDir};
}

}  // namespace

// Joins with one '/' and no normalisation, decoding the tail as UTF-8; e.g. "/opt/vpn" and
// "bin/openvpnserv" give "/opt/vpn/bin/openvpnserv".
QString installFile(const QString& installDir, std::string_view tail) {
    return installDir + u'/' + QString::fromUtf8(tail.data(), qsizetype(tail.size()));
}

QString installFile(const QString& installDir, QStringView tail) {
    return installDir + u'/' + tail.toString();
}

Command startCommand(const QString& installDir) {
    Command command = wrapper(installDir, QStringLiteral("-start"), WindowStyle::Hidden);
    // A start that fails says why in its exit code and last line.
    command.reportsEnd = true;
    return command;
}

Command stopCommand(const editions::EditionProfile& profile, const QString& installDir) {
    // ServiceStop and WrapperStop send the same "-stop" option and differ only in the window
    // style.
    switch (profile.stop_command) {
        case editions::StopCommand::ServiceStop:
            // "NET STOP openvpnservice": the service manager of this engine is
            // its wrapper, so the stop goes to it.
            return wrapper(installDir, QStringLiteral("-stop"), WindowStyle::Minimized);
        case editions::StopCommand::WrapperStop:
            return wrapper(installDir, QStringLiteral("-stop"), WindowStyle::Hidden);
        case editions::StopCommand::WrapperRemove:
            return wrapper(installDir, QStringLiteral("-remove"), WindowStyle::Hidden);
    }
    // Reached only for a stop_command value outside the enumerators, which gives a
    // default-constructed Command.
    return {};
}

Command toolCommand(Tool tool, const QString& installDir) {
    auto script = [&](std::string_view tail) {
        return Command{installFile(installDir, tail), {}, WindowStyle::Normal, installDir};
    };
    switch (tool) {
        case Tool::AddTap32:
            return script("bin/addtapWin32.sh");
        case Tool::DelTap32:
            return script("bin/deltapallWin32.sh");
        case Tool::AddTap64:
            return script("bin/addtapWin64.sh");
        case Tool::DelTap64:
            return script("bin/deltapallWin64.sh");
        case Tool::InstallService:
            return wrapper(installDir, QStringLiteral("-install"), WindowStyle::Hidden);
        case Tool::RemoveService:
            return wrapper(installDir, QStringLiteral("-remove"), WindowStyle::Hidden);
    }
    return {};
}

Command startTypeCommand(bool automatic, const QString& installDir) {
    Command command = wrapper(installDir, QStringLiteral("-startup"), WindowStyle::Hidden);
    // e.g. automatic=true gives the arguments "-startup" then "auto"; false gives "-startup" then
    // "demand".
    command.arguments << (automatic ? QStringLiteral("auto") : QStringLiteral("demand"));
    return command;
}

// A failed query passes its error on instead of being read as not running; a count of 2 gives
// true, and 0 gives false.
platform::Result<bool> engineRunning(platform::ProcessControl& processes) {
    const auto count = processes.countByName(kProcessName.toString());
    if (!count) return count.error();
    return *count != 0;
}

}  // namespace engine
