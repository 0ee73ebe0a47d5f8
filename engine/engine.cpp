#include "engine/engine.h"

#include "platform/winnames.h"

namespace engine {

using platform::Command;
using platform::WindowStyle;

namespace {

Command wrapper(const QString& installDir, const QString& option, WindowStyle style) {
    return Command{enginePath(installDir, kWrapper), {option}, style, installDir};
}

}  // namespace

QString enginePath(const QString& installDir, QStringView windowsTail) {
    return platform::installPath(installDir, windowsTail);
}

QString installFile(const QString& installDir, std::string_view tail) {
    return installDir + u'/' + QString::fromUtf8(tail.data(), qsizetype(tail.size()));
}

Command startCommand(const QString& installDir) {
    return wrapper(installDir, QStringLiteral("-start"), WindowStyle::Hidden);
}

Command stopCommand(const editions::EditionProfile& profile, const QString& installDir) {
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
    return {};
}

Command toolCommand(Tool tool, const QString& installDir) {
    auto script = [&](QStringView tail) {
        return Command{enginePath(installDir, tail), {}, WindowStyle::Normal, installDir};
    };
    switch (tool) {
        case Tool::AddTap32:
            return script(u"\\bin\\addtapWin32.bat");
        case Tool::DelTap32:
            return script(u"\\bin\\deltapallWin32.bat");
        case Tool::AddTap64:
            return script(u"\\bin\\addtapWin64.bat");
        case Tool::DelTap64:
            return script(u"\\bin\\deltapallWin64.bat");
        case Tool::InstallService:
            return wrapper(installDir, QStringLiteral("-install"), WindowStyle::Hidden);
        case Tool::RemoveService:
            return wrapper(installDir, QStringLiteral("-remove"), WindowStyle::Hidden);
    }
    return {};
}

Command startTypeCommand(bool automatic, const QString& installDir) {
    Command command = wrapper(installDir, QStringLiteral("-startup"), WindowStyle::Hidden);
    command.arguments << (automatic ? QStringLiteral("auto") : QStringLiteral("demand"));
    return command;
}

platform::Result<bool> engineRunning(platform::ProcessControl& processes) {
    const auto count = processes.countByName(platform::linuxProcessName(kProcessName));
    if (!count) return count.error();
    return *count != 0;
}

}  // namespace engine
