#include "supervisor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "config_policy.h"
#include "engine_run.h"
#include "guard_commands.h"
#include "leak_guard.h"
#include "management_hub.h"
#include "network_path.h"
#include "network_watch.h"
#include "platform/accounts.h"
#include "platform/packet_filter.h"
#include "platform/posix_file.h"
#include "profile/service_contract.h"
#include "run_folder.h"
#include "run_mode.h"
#include "service_log.h"
#include "sleep_watch.h"
#include "start_answer.h"
#include "stop_requests.h"
#include "systemd_bus.h"
#include "tunnel_dns_apply.h"
#include "user_confinement.h"

namespace service {

namespace {

using contract::words;
using namespace contract::problem;

// Tells systemd, where it started the service (Type=notify), that the
// service runs with a configuration openvpn may read and the consoles'
// socket listens: the operator's start job ends only then, and fails when
// the service refuses instead. Nothing where systemd did not start it.
void notifyReady() { (void)sd_notify(0, "READY=1"); }

// Tells the starter how the start went (start_answer.h).
void report(int readyFd, const platform::Result<void>& started) {
    if (readyFd < 0) return;
    const std::string text = startAnswer(started);
    const ssize_t ignored = write(readyFd, text.data(), text.size());
    (void)ignored;
    close(readyFd);
}

// A failure of the service's own files, before its log is open. The
// starter takes a refusal for the operator's words, which this is not: a
// folder the service will not use is something else standing there.
platform::Error ownFileFailure(const platform::Error& failed, const std::string& words) {
    const platform::Failure why =
        failed.why == platform::Failure::Refused ? platform::Failure::WrongKind : failed.why;
    return {why, QString::fromStdString(words), failed.error};
}

// Whether an engine that ended by itself is started again: killed or
// crashed, or failed after it had been connected. One that never got
// through (a configuration openvpn refuses, no rights) or whose login
// failed is not run again in a loop.
bool endedUnasked(const EngineEnd& end) {
    return end.how == RunEnd::Killed || (end.how == RunEnd::Failed && end.connected);
}

// A login that failed with the server's question: openvpn, having read the
// account from the profile, cannot take the response (it would ask on a
// terminal) and has ended. It is started again at once with the account
// asked over the management interface, where the console answers with the
// response; the question is kept beside the socket for the console, since
// the new openvpn never heard it. A failure says why it is not started
// again, in the words of the log.
platform::Result<EngineConfig> restartForChallenge(const Paths& paths, const EngineEnd& end) {
    const std::string record = paths.challengeRecord();
    if (const auto written = platform::replaceFileWithMode(record, end.challenge + '\n', 0644);
        !written)
        return platform::Error{written.why(), QStringLiteral("无法写入 %1：%2，%3。")
                                                  .arg(QString::fromStdString(record),
                                                       written.detail(), words(kNotStarted))};
    platform::Result<EngineConfig> again = writeEngineConfig(paths, AccountFrom::Management);
    if (!again) unlink(record.c_str());
    return again;
}

// The service for the whole life of the process, on its one event loop: its
// files and log, the consoles' socket, the stop requests, logind's and the
// kernel's news, and one run of openvpn after another, with a pause between
// them that the way's return or a resume cuts short.
class Service {
public:
    Service(const Paths& paths, int readyFd) : paths_(paths), readyFd_(readyFd) {}
    int run();

private:
    platform::Result<void> open();
    platform::Result<void> check();
    platform::Result<void> listen();
    int started(const platform::Result<void>& opened, const platform::Result<void>& checked);
    void tidyUp();
    void startRun(const EngineConfig& config);
    void runEnded(const EngineEnd& end);
    // What to run next after an engine ended; nothing when the service ends
    // (or waits: the pause's end starts it).
    std::optional<EngineConfig> next(const EngineEnd& end, const EngineConfig& current);
    std::optional<EngineConfig> againConfig();
    std::optional<EngineConfig> configOrEnd(platform::Result<EngineConfig> config,
                                            const QString& news);
    void pause(int seconds, const QString& why);
    void pauseCutShort(const QString& why);
    void resumeAfterPause();
    void stopAsked();
    void watchNetworkWhilePaused();
    platform::Result<void> guardFirst();
    void guardChoiceChanged();
    void endOrHold(int code);
    int finish(int code);
    void end(int code);

    const Paths& paths_;
    int readyFd_;
    std::string openvpn_ = findOpenvpn();
    ServiceLog log_;
    StopRequests stops_;
    ManagementHub hub_;
    platform::Result<EngineConfig> config_ =
        platform::Result<EngineConfig>::failure(platform::Failure::NotFound);
    std::unique_ptr<SleepWatch> sleepWatch_;
    std::unique_ptr<EngineContext> context_;
    std::unique_ptr<QObject> run_;
    EngineConfig current_;
    int attempt_ = 0;
    // The pause between two runs, and the kernel's news heard meanwhile.
    QTimer pause_;
    netwatch::Watch netlink_;
    std::unique_ptr<QSocketNotifier> networkNotifier_;
    netwatch::Filter lastFilter_;
    // The leak guard, set before the first run and held until a stop.
    std::unique_ptr<platform::packet_filter::Tables> tables_ =
        platform::packet_filter::kernelTables();
    guard::Guard guard_ =
        guardOf(paths_, *tables_, [this](const QString& line) { log_.text(line); });
    guard_choice::Choice choice_;
    // How the guard tells openvpn's own packets, found once.
    guard::EngineMatch guardEngine_;
    QFileSystemWatcher choiceWatch_;
    // The guard holds while no openvpn runs: the service waits for a stop.
    bool held_ = false;
    QObject anchor_;
    int code_ = 0;
};

int Service::run() {
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    const platform::Result<void> opened = open();
    const platform::Result<void> checked = opened ? check() : opened;
    if (!opened || !checked) return started(opened, checked);
    tidyUp();
    // logind's news of a resume, heard on the system bus where there is one
    // (systemBus() also makes the application object QtDBus wants).
    sleepWatch_ = std::make_unique<SleepWatch>(systemd_bus::systemBus());
    context_ = std::make_unique<EngineContext>(
        EngineContext{paths_, log_, *sleepWatch_, stops_, hub_, guard_});
    QObject::connect(&stops_, &StopRequests::stopAsked, &anchor_, [this] { stopAsked(); });
    QObject::connect(sleepWatch_.get(), &SleepWatch::resumeAnnounced, &anchor_,
                     [this] { pauseCutShort(QStringLiteral("系统从睡眠中恢复")); });
    pause_.setSingleShot(true);
    QObject::connect(&pause_, &QTimer::timeout, &anchor_, [this] { resumeAfterPause(); });
    const EngineConfig first = *config_;
    QTimer::singleShot(0, &anchor_, [this, first] { startRun(first); });
    return QCoreApplication::exec();
}

void Service::startRun(const EngineConfig& config) {
    current_ = config;
    // The operator may have named other servers meanwhile.
    if (guard_.holding())
        if (const auto followed = guard_.follow(choice_, guardEngine_, config.serverNames);
            !followed)
            log_.text(QStringLiteral("断网保护未能放行服务器的域名：%1").arg(followed.detail()));
    hub_.running();
    run_ =
        startEngine(*context_, openvpn_, config, [this](const EngineEnd& end) { runEnded(end); });
}

void Service::runEnded(const EngineEnd& end) {
    // The run is let go from the loop, after this call has returned.
    run_.release()->deleteLater();
    // What openvpn read holds the operator's keys and account: not left
    // behind while no openvpn runs.
    unlink(current_.file.c_str());
    if (end.how == RunEnd::NotStarted) return endOrHold(1);
    std::optional<EngineConfig> again = next(end, current_);
    if (again) {
        hub_.reconnecting(QStringLiteral("正在重新连接..."));
        return startRun(*again);
    }
    if (!pause_.isActive()) endOrHold(code_);
}

// Nothing starts that -stop could not find: the service's own files first.
platform::Result<void> Service::open() {
    if (const auto prepared = prepareRunFolder(paths_); !prepared)
        return ownFileFailure(prepared.error(),
                              "cannot prepare " + prepared.detail().toStdString());
    const std::string pidFile = paths_.servicePidFile();
    if (const auto written = writePidFile(pidFile, getpid()); !written)
        return ownFileFailure(written.error(),
                              "cannot write " + pidFile + ": " + written.detail().toStdString());
    if (const auto opened = log_.open(
            paths_.logFile(), "openvpnserv: VPN service started, pid " + std::to_string(getpid()),
            "openvpnserv: install directory " + paths_.installDir,
            "openvpnserv: engine " +
                (openvpn_.empty() ? std::string("openvpn (not found)") : openvpn_));
        !opened) {
        unlink(pidFile.c_str());
        return ownFileFailure(opened.error(), "cannot write " + paths_.logFile() + ": " +
                                                  opened.detail().toStdString());
    }
    return {};
}

// What keeps the service from running at all is the starter's to say too:
// the operator's start failed, and why. Otherwise the starter (or systemd)
// is told that the service runs, its log is open and it has a
// configuration openvpn may read.
platform::Result<void> Service::check() {
    config_ = writeEngineConfig(paths_);
    if (!config_) return platform::refused(config_.detail());
    if (openvpn_.empty())
        return platform::refused(
            QStringLiteral("%1，%2。请安装 openvpn（apt-get install openvpn）。")
                .arg(words(kNoOpenvpn), words(kNotStarted)));
    if (auto listening = listen(); !listening) return listening;
    if (auto guarded = guardFirst(); !guarded) return guarded;
    // Only now: the configuration is checked and the consoles' socket listens.
    report(readyFd_, platform::Result<void>::success());
    notifyReady();
    return {};
}

// A start that failed: the starter is told why. A refusal comes once the
// log is open, which says it too, and the service's files go.
int Service::started(const platform::Result<void>& opened, const platform::Result<void>& checked) {
    if (!opened) {
        report(readyFd_, opened);
        return 1;
    }
    log_.text(checked.detail());
    report(readyFd_, checked);
    return finish(1);
}

// The consoles' socket, and openvpn's beside it, for the service's whole
// life: a console stays connected across every run of openvpn.
platform::Result<void> Service::listen() {
    const std::string socket = paths_.socket();
    if (socket.size() >= sizeof(sockaddr_un::sun_path))
        return platform::refused(
            QStringLiteral("安装目录的路径太长，%1 %2，%3。")
                .arg(words(kNoManagement), QString::fromStdString(socket), words(kNotStarted)));
    unlink(socket.c_str());  // a socket left by a service that was killed
    QObject::connect(&hub_, &ManagementHub::said, &anchor_,
                     [this](const QString& text) { log_.text(text); });
    if (const auto listening = hub_.listen(QString::fromStdString(paths_.engineSocket()),
                                           QString::fromStdString(socket));
        !listening)
        return platform::refused(
            QStringLiteral("%1：%2").arg(words(kCannotStart), listening.detail()));
    return {};
}

void Service::tidyUp() {
    unlink(paths_.challengeRecord().c_str());
    // Name servers an engine applied before its service was killed.
    service::dns::revert(paths_.dnsRecord(), {}, [&](const QString& line) { log_.text(line); });
    if (!quotableProgram(paths_.self))
        log_.text(QStringLiteral("程序路径 %1 含有 openvpn 无法传递的字符，%2。")
                      .arg(QString::fromStdString(paths_.self), words(kDnsHookMissing)));
    if (const EngineIdentity identity = engineIdentity(paths_); !identity.tunnelUser.empty()) {
        log_.text(QStringLiteral("openvpn 以系统用户 %1 的身份运行，只有 CAP_NET_ADMIN 能力。")
                      .arg(QString::fromStdString(identity.tunnelUser)));
        if (const auto confined = confineUserChanges(identity.uid, identity.gid); !confined)
            log_.text(QStringLiteral("无法限制VPN服务只能切换到用户 %1（%2）。")
                          .arg(QString::fromStdString(identity.tunnelUser), confined.detail()));
    } else if (!identity.dropTo.empty())
        log_.text(QStringLiteral(
                      "openvpn 连接成功后将以系统用户 %1 的身份运行，只保留 CAP_NET_ADMIN 能力。")
                      .arg(QString::fromStdString(identity.dropTo)));
    else if (!run_mode::asRoot())
        log_.text(
            QStringLiteral("VPN服务以系统用户 %1 的身份运行；openvpn 只有 CAP_NET_ADMIN 能力。")
                .arg(platform::userName()));
    // Without root openvpn opens the device file as anyone would.
    if (!run_mode::asRoot() && access("/dev/net/tun", R_OK | W_OK) != 0)
        log_.text(
            QStringLiteral("%1：VPN服务以系统用户 %2 的身份运行，不能读写 /dev/net/tun。"
                           "请以 root 执行 chmod 0666 /dev/net/tun（Debian 的 udev 默认如此）。")
                .arg(words(kNoDeviceRight), platform::userName()));
    for (const QString& line : config_->report) log_.text(line);
    if (config_->asksForPassword)
        log_.text(QStringLiteral("此配置使用动态口令：等待控制台通过管理接口 %1 提供帐号和口令。")
                      .arg(QString::fromStdString(paths_.socket())));
}

std::optional<EngineConfig> Service::next(const EngineEnd& end, const EngineConfig& current) {
    const bool stopped = stops_.asked();
    const bool unasked = !endedByService(end.how);
    if (!stopped && unasked && !end.challenge.isEmpty() && !current.asksForPassword) {
        code_ = 0;
        return configOrEnd(restartForChallenge(paths_, end),
                           QStringLiteral("正在重新连接，等待控制台输入验证问题的应答..."));
    }
    const QString how =
        end.signal != 0
            ? QStringLiteral("openvpn 被信号 %1 %2").arg(end.signal).arg(words(kOpenvpnKilled))
        : end.code != 0 ? QStringLiteral("%1（退出码 %2）").arg(words(kOpenvpnFailed)).arg(end.code)
                        : QStringLiteral("openvpn 已退出（退出码 0）");
    const bool now = dueAgainAtOnce(end.how) && !stopped;
    if (!now && (stopped || !endedUnasked(end))) {
        if (unasked) log_.text(QStringLiteral("%1，VPN服务结束。").arg(how));
        code_ = 0;
        return std::nullopt;
    }
    if (!now) {
        // A run that lasted starts the back-off afresh.
        if (end.ranMs > 60000) attempt_ = 0;
        pause(restartDelaySeconds(attempt_++), how);
        return std::nullopt;
    }
    return againConfig();
}

// The configuration read afresh for the next run (the operator may have
// changed it meanwhile); nothing, with the reason in the log, when it is
// refused now.
std::optional<EngineConfig> Service::againConfig() {
    return configOrEnd(writeEngineConfig(paths_), QStringLiteral("正在重新连接..."));
}

// The next run's configuration, said with `news`; nothing when there is
// none (the log says why, and the service ends with 1).
std::optional<EngineConfig> Service::configOrEnd(platform::Result<EngineConfig> config,
                                                 const QString& news) {
    if (!config) {
        log_.text(config.detail());
        code_ = 1;
        return std::nullopt;
    }
    log_.text(news);
    return std::move(config).value();
}

// Between two runs the consoles stay connected and are told how long the
// wait is and why; the kernel's news that the way to the server is back, or
// the machine's resume, ends the wait at once.
void Service::pause(int seconds, const QString& why) {
    log_.text(QStringLiteral("%1，%2秒后重新连接。").arg(why).arg(seconds));
    hub_.waiting(seconds, why);
    pause_.start(seconds * 1000);
    watchNetworkWhilePaused();
}

void Service::watchNetworkWhilePaused() {
    if (networkNotifier_ || (!netlink_.isOpen() && !netlink_.open())) return;
    networkNotifier_ = std::make_unique<QSocketNotifier>(netlink_.fd(), QSocketNotifier::Read);
    QObject::connect(networkNotifier_.get(), &QSocketNotifier::activated, &anchor_, [this] {
        const netwatch::Outcome outcome = netlink_.readAndClassify(lastFilter_);
        if (outcome.counts()) pauseCutShort(QStringLiteral("网络发生变化"));
    });
}

// The news settles for a moment (a new network brings its address and
// routes one after the other) before the next run starts.
void Service::pauseCutShort(const QString& why) {
    if (!pause_.isActive() || pause_.remainingTime() <= netpath::Changes::kSettleMs) return;
    log_.text(QStringLiteral("%1，立即重新连接VPN。").arg(why));
    pause_.start(static_cast<int>(netpath::Changes::kSettleMs));
}

void Service::resumeAfterPause() {
    networkNotifier_.reset();
    if (stops_.asked()) return end(finish(0));
    if (const std::optional<EngineConfig> again = againConfig()) return startRun(*again);
    endOrHold(1);
}

// A stop while openvpn runs is the run's to carry out; during a pause the
// service ends at once.
void Service::stopAsked() {
    if (held_) {
        log_.text(QStringLiteral("VPN服务已停止。"));
        return end(finish(0));
    }
    if (run_ || !pause_.isActive()) return;
    pause_.stop();
    networkNotifier_.reset();
    log_.text(QStringLiteral("VPN服务已停止。"));
    end(finish(0));
}

// The guard's choice is read before the first run: with it on, nothing
// leaves outside the tunnel from openvpn's first packet on. A guard asked
// for but impossible to set is a refusal: the operator relies on it.
platform::Result<void> Service::guardFirst() {
    choice_ = readGuardChoice(paths_);
    guardEngine_ = engineMatch(engineIdentity(paths_));
    if (const auto set = guard_.follow(choice_, guardEngine_, config_->serverNames); !set)
        return platform::refused(
            QStringLiteral("断网保护无法启用：%1，%2。请以 root 身份运行VPN服务，"
                           "或在“高级设置”中取消“断网保护”。")
                .arg(set.detail(), words(kNotStarted)));
    // The folder tells of a file put in place (the console's saves), the
    // file itself of a change where it stands.
    const std::string folder = operatorFolder(paths_);
    choiceWatch_.addPath(QString::fromStdString(folder));
    choiceWatch_.addPath(
        QString::fromStdString(folder + '/' + std::string(contract::kGuardChoiceFile)));
    QObject::connect(&choiceWatch_, &QFileSystemWatcher::directoryChanged, &anchor_,
                     [this] { guardChoiceChanged(); });
    QObject::connect(&choiceWatch_, &QFileSystemWatcher::fileChanged, &anchor_,
                     [this] { guardChoiceChanged(); });
    return {};
}

// Turned on or off while the VPN runs: at once, without a new connection.
void Service::guardChoiceChanged() {
    const QString file = QString::fromStdString(operatorFolder(paths_) + '/' +
                                                std::string(contract::kGuardChoiceFile));
    if (!choiceWatch_.files().contains(file)) choiceWatch_.addPath(file);
    const guard_choice::Choice now = readGuardChoice(paths_);
    if (now == choice_) return;
    choice_ = now;
    if (const auto followed = guard_.follow(choice_, guardEngine_, current_.serverNames); !followed)
        log_.text(QStringLiteral("断网保护无法%1：%2")
                      .arg(choice_.on ? QStringLiteral("启用") : QStringLiteral("解除"),
                           followed.detail()));
    if (held_ && !guard_.holding()) end(finish(code_));
}

// With the guard holding, the VPN stays "up" for the operator until a stop,
// also when openvpn cannot run again: nothing leaves meanwhile.
void Service::endOrHold(int code) {
    if (!guard_.holding() || stops_.asked()) return end(finish(code));
    code_ = code;
    held_ = true;
    log_.text(QStringLiteral("VPN未连接，断网保护继续阻止不经过VPN隧道的网络流量，直到停止VPN。"));
}

void Service::end(int code) {
    hub_.close();
    QCoreApplication::exit(code);
}

int Service::finish(int code) {
    // Only an operator's stop lifts the guard; an end of the service's own
    // (killed, or refused at its start) leaves it holding.
    if (stops_.asked() || !choice_.on)
        if (const auto lifted = guard_.lift(); !lifted)
            log_.text(QStringLiteral("断网保护未能解除：%1").arg(lifted.detail()));
    unlink((paths_.engineFolder() + "/config.ovpn").c_str());
    unlink(paths_.enginePidFile().c_str());
    unlink(paths_.servicePidFile().c_str());
    log_.close();
    return code;
}

}  // namespace

int restartDelaySeconds(int attempt) {
    int seconds = 1;
    for (int i = 0; i < attempt && seconds < 60; ++i) seconds *= 2;
    return std::min(seconds, 60);
}

std::string findOpenvpn() {
    if (const char* forced = getenv("OPENVPNSERV_OPENVPN"))
        return access(forced, X_OK) == 0 ? forced : std::string();
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/local/sbin", "/usr/bin"}) {
        std::string candidate = std::string(dir) + "/openvpn";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

int runService(const Paths& paths, int readyFd) {
    // The event loop, and QtDBus, want an application object.
    static int argc = 1;
    static char name[] = "openvpnserv";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    Service service(paths, readyFd);
    return service.run();
}

}  // namespace service
