/*
 * Starts, stops and queries the VPN engine by running the start and stop commands through the
 * platform's process service, then updates the main window through EngineHost and tells the
 * operator the outcome in an information box. Starting waits up to startBound_ for the start
 * process. A nonzero exit is shown with the process's last line as the reason. A process still
 * running at the bound counts as started but is reported as unfinished. Once startEngine has set
 * the busy flag, every later path clears it again.
 */
#include "engine/service_control.h"

#include "engine/engine.h"

namespace engine {

ServiceControl::ServiceControl(const editions::EditionProfile& profile, QString installDir,
                               platform::Services& services, EngineHost& host)
    : profile_(profile), installDir_(std::move(installDir)), services_(services), host_(host) {}

void ServiceControl::say(QStringView message) {
    services_.messages.show(host_.messageParent(), message.toString(), text::kTitle.toString(),
                            platform::MessageIcon::Information);
}

// Strips the service's own "name: " prefix from the process's last line; when nothing is left, the
// text names the exit code instead, so a bare "name: " with exit code 3 gives the code-3 text.
QString failedStartText(const platform::ProcessEnd& end) {
    QString reason = end.lastLine;
    // The service names itself before its reason; the operator knows who speaks.
    const QString self = kProcessName.toString() + QStringLiteral(": ");
    if (reason.startsWith(self)) reason = reason.mid(self.size());
    if (reason.isEmpty())
        reason = QStringLiteral("启动程序以错误代码%1结束，请查看日志。").arg(end.exitCode);
    return text::kStartFailed.toString() + reason;
}

void ServiceControl::startEngine(Trigger trigger) {
    // A failed process query counts as a running engine, as the start-up does.
    if (engineRunning(services_.processes).value_or(true)) {
        say(text::kAlreadyRunning);
        return;
    }
    const platform::Command command = startCommand(installDir_);
    const auto pid = services_.processes.start(command);
    if (!pid) {
        say(QStringLiteral("VPN服务启动失败：无法运行 %1").arg(command.program));
        return;
    }
    host_.setBusy(true);
    // ended is false when the start process outlives startBound_; no exit code is read then, and
    // the engine is treated as started.
    const bool ended = services_.processes.waitForExit(*pid, startBound_);
    // With no known end, or with exit code 0, the start counts as successful.
    if (const auto end = ended ? services_.processes.endOf(*pid) : std::nullopt;
        end && end->exitCode != 0) {
        // Nothing runs: panel 2 stays as it was, and the box says why.
        host_.setBusy(false);
        say(failedStartText(*end));
        return;
    }
    host_.resetLogGrid();
    // A Tree start sets a 3-second refresh and pauses three seconds; other triggers re-apply the
    // layout and refresh every 5 seconds.
    if (trigger == Trigger::Tree) {
        host_.setLogInterval(3000);
        services_.processes.pause(std::chrono::milliseconds(3000));
    } else {
        host_.applyLayout();
        host_.setLogInterval(5000);
    }
    host_.setEngineStateText(true);
    host_.setBusy(false);
    if (ended)
        say(text::kStarted);
    else
        say(QStringLiteral("VPN服务的启动程序在%1秒内没有结束，请查看日志。")
                .arg(startBound_.count() / 1000));
}

void ServiceControl::stopEngine(Trigger trigger) {
    // A failed process query counts as stopped here, the opposite default to startEngine and
    // queryEngine, so an unknown state never runs the stop command.
    if (!engineRunning(services_.processes).value_or(false)) {
        say(text::kAlreadyStopped);
        return;
    }
    const platform::Command command = stopCommand(profile_, installDir_);
    // Only whether the stop command could be launched is checked; its exit is not awaited.
    if (!services_.processes.start(command)) {
        say(QStringLiteral("VPN服务停止失败：无法运行 %1").arg(command.program));
        return;
    }
    host_.engineStopRequested();
    // The triggers differ only in the order of the message and the status-panel update, and in the
    // refresh: 3 seconds for Tree and Menu, 5 for Toolbar.
    switch (trigger) {
        case Trigger::Tree:
        case Trigger::Menu:
            say(text::kStopped);
            host_.setEngineStateText(false);
            host_.setLogInterval(3000);
            break;
        case Trigger::Toolbar:
            host_.setEngineStateText(false);
            say(text::kStopped);
            host_.setLogInterval(5000);
            break;
    }
}

void ServiceControl::queryEngine() {
    say(engineRunning(services_.processes).value_or(true) ? text::kStateRunning
                                                          : text::kStateStopped);
}

}  // namespace engine
