#pragma once

#include <QString>

#include "editions/profile.h"
#include "platform/platform.h"

class QWidget;

namespace engine {

// Where an engine command was given; the three differ in a few steps.
enum class Trigger { Tree, Menu, Toolbar };

// What the engine operations change in the main window.
class EngineHost {
public:
    virtual ~EngineHost() = default;
    virtual void resetLogGrid() = 0;
    virtual void applyLayout() = 0;
    virtual void setEngineStateText(bool running) = 0;  // status panel 2
    // The operator's stop is under way: what follows is not news.
    virtual void engineStopRequested() {}
    virtual void setLogInterval(int milliseconds) = 0;  // 0 stops the refresh
    virtual void setBusy(bool busy) = 0;
    virtual QWidget* messageParent() = 0;
};

namespace text {
inline constexpr QStringView kTitle = u"提示";
inline constexpr QStringView kAlreadyRunning = u"VPN服务已经在运行，不需要重复启动！";
inline constexpr QStringView kStarted = u"VPN服务启动成功！";
inline constexpr QStringView kStartFailed = u"VPN服务启动失败：";
inline constexpr QStringView kAlreadyStopped = u"VPN服务处于停止状态，不需要再次停止！";
inline constexpr QStringView kStopped = u"VPN服务停止成功！！！";
inline constexpr QStringView kStateRunning = u"VPN服务处于启动状态！";
inline constexpr QStringView kStateStopped = u"VPN服务处于停止状态！";
}  // namespace text

// "VPN服务启动失败：" and the reason the start command gave as it ended.
QString failedStartText(const platform::ProcessEnd& end);

class ServiceControl final {
public:
    // Bound of the wait for the engine's start process.
    static constexpr std::chrono::milliseconds kStartBound{60000};
    void setStartBound(std::chrono::milliseconds bound) { startBound_ = bound; }

    ServiceControl(const editions::EditionProfile& profile, QString installDir,
                   platform::Services& services, EngineHost& host);

    void startEngine(Trigger trigger);
    void stopEngine(Trigger trigger);
    void queryEngine();

private:
    void say(QStringView message);
    const editions::EditionProfile& profile_;
    QString installDir_;
    platform::Services& services_;
    EngineHost& host_;
    std::chrono::milliseconds startBound_ = kStartBound;
};

}  // namespace engine
