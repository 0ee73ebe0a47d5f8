#include "supervisor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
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
#include "platform/accounts.h"
#include "platform/posix_file.h"
#include "profile/service_contract.h"
#include "run_folder.h"
#include "service_log.h"
#include "sleep_watch.h"
#include "stop_requests.h"
#include "systemd_bus.h"
#include "tunnel_dns_apply.h"
#include "user_confinement.h"

namespace service {

namespace {

using contract::words;
using namespace contract::problem;

// Tells systemd, where it started the service (Type=notify), that the
// service runs with a configuration openvpn may read: the operator's start
// job ends only then, and fails when the service refuses instead.
void notifyReady() {
    const char* where = getenv("NOTIFY_SOCKET");
    if (!where || (where[0] != '/' && where[0] != '@')) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = strlen(where);
    if (length >= sizeof address.sun_path) return;
    memcpy(address.sun_path, where, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    static constexpr char kReady[] = "READY=1";
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    (void)sendto(fd, kReady, sizeof kReady - 1, MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), size);
    close(fd);
}

// Tells the starter how the start went: "OK", or why the service cannot run.
void report(int readyFd, const std::string& text) {
    if (readyFd < 0) return;
    const ssize_t ignored = write(readyFd, text.data(), text.size());
    (void)ignored;
    close(readyFd);
}

// Whether an engine that ended by itself is started again: killed or
// crashed, or failed after it had been connected. One that never got
// through (a configuration openvpn refuses, no rights) or whose login
// failed is not run again in a loop.
bool endedUnasked(const EngineEnd& end) {
    if (!end.started || end.asked || end.authFailed) return false;
    return end.signal != 0 || (end.connected && end.code != 0);
}

// A login that failed with the server's question: openvpn, having read the
// account from the profile, cannot take the response (it would ask on a
// terminal) and has ended. It is started again at once with the account
// asked over the management interface, where the console answers with the
// response; the question is kept beside the socket for the console, since
// the new openvpn never heard it. Nothing when it is not started again
// (the log says why).
std::optional<EngineConfig> restartForChallenge(const Paths& paths, ServiceLog& log,
                                                const EngineEnd& end) {
    const std::string record = paths.challengeRecord();
    if (const auto written = platform::replaceFileWithMode(record, end.challenge + '\n', 0644);
        !written) {
        log.text(QStringLiteral("无法写入 %1：%2，%3。")
                     .arg(QString::fromStdString(record), written.detail(), words(kNotStarted)));
        return std::nullopt;
    }
    const platform::Result<EngineConfig> again = writeEngineConfig(paths, AccountFrom::Management);
    if (!again) {
        unlink(record.c_str());
        log.text(again.detail());
        return std::nullopt;
    }
    log.text(QStringLiteral("正在重新连接，等待控制台输入验证问题的应答..."));
    return *again;
}

// Waits the seconds given, or less when a stop is asked for; true when it
// was not.
bool waitUnlessStopped(StopRequests& stops, int seconds) {
    if (stops.asked()) return false;
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    QObject::connect(&stops, &StopRequests::stopAsked, &loop, &QEventLoop::quit);
    loop.exec();
    return !stops.asked();
}

// The service's files and log, and what is left of an earlier run.
class Service {
public:
    Service(const Paths& paths, int readyFd) : paths_(paths), readyFd_(readyFd) {}
    int run();

private:
    std::optional<int> open();
    std::optional<int> check();
    void tidyUp();
    int supervise(EngineConfig config);
    // What to run next after an engine ended; nothing when the service ends.
    std::optional<EngineConfig> next(const EngineEnd& end, const EngineConfig& current,
                                     int& attempt);
    int refuse(const QString& why);
    int finish(int code);

    const Paths& paths_;
    int readyFd_;
    std::string openvpn_ = findOpenvpn();
    ServiceLog log_;
    StopRequests stops_;
    platform::Result<EngineConfig> config_ =
        platform::Result<EngineConfig>::failure(platform::Failure::NotFound);
    int code_ = 0;
};

int Service::run() {
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    if (const auto failed = open()) return *failed;
    if (const auto failed = check()) return *failed;
    tidyUp();
    return supervise(*config_);
}

// Nothing starts that -stop could not find: the service's own files first.
std::optional<int> Service::open() {
    if (const auto prepared = prepareRunFolder(paths_); !prepared) {
        report(readyFd_, "cannot prepare " + prepared.detail().toStdString());
        return 1;
    }
    const std::string pidFile = paths_.servicePidFile();
    if (const auto written = writePidFile(pidFile, getpid()); !written) {
        report(readyFd_, "cannot write " + pidFile + ": " + written.detail().toStdString());
        return 1;
    }
    if (const auto opened = log_.open(
            paths_.logFile(), "openvpnserv: VPN service started, pid " + std::to_string(getpid()),
            "openvpnserv: install directory " + paths_.installDir,
            "openvpnserv: engine " +
                (openvpn_.empty() ? std::string("openvpn (not found)") : openvpn_));
        !opened) {
        unlink(pidFile.c_str());
        report(readyFd_, "cannot write " + paths_.logFile() + ": " + opened.detail().toStdString());
        return 1;
    }
    return std::nullopt;
}

// What keeps the service from running at all is the starter's to say too:
// the operator's start failed, and why. Otherwise the starter (or systemd)
// is told that the service runs, its log is open and it has a
// configuration openvpn may read.
std::optional<int> Service::check() {
    config_ = writeEngineConfig(paths_);
    if (!config_) return refuse(config_.detail());
    if (openvpn_.empty())
        return refuse(QStringLiteral("%1，%2。请安装 openvpn（apt-get install openvpn）。")
                          .arg(words(kNoOpenvpn), words(kNotStarted)));
    report(readyFd_, "OK");
    notifyReady();
    const std::string socket = paths_.socket();
    if (socket.size() >= sizeof(sockaddr_un::sun_path)) {
        log_.text(
            QStringLiteral("安装目录的路径太长，%1 %2，%3。")
                .arg(words(kNoManagement), QString::fromStdString(socket), words(kNotStarted)));
        return finish(1);
    }
    return std::nullopt;
}

void Service::tidyUp() {
    unlink(paths_.socket().c_str());  // a socket left by an engine that was killed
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
    else if (geteuid() != 0)
        log_.text(
            QStringLiteral("VPN服务以系统用户 %1 的身份运行；openvpn 只有 CAP_NET_ADMIN 能力。")
                .arg(platform::userName()));
    // Without root openvpn opens the device file as anyone would.
    if (geteuid() != 0 && access("/dev/net/tun", R_OK | W_OK) != 0)
        log_.text(
            QStringLiteral("%1：VPN服务以系统用户 %2 的身份运行，不能读写 /dev/net/tun。"
                           "请以 root 执行 chmod 0666 /dev/net/tun（Debian 的 udev 默认如此）。")
                .arg(words(kNoDeviceRight), platform::userName()));
    for (const QString& line : config_->report) log_.text(line);
    if (config_->asksForPassword)
        log_.text(QStringLiteral("此配置使用动态口令：等待控制台通过管理接口 %1 提供帐号和口令。")
                      .arg(QString::fromStdString(paths_.socket())));
}

int Service::supervise(EngineConfig config) {
    // logind's news of a resume, heard on the system bus where there is one
    // (systemBus() also makes the application object QtDBus wants).
    SleepWatch sleepWatch(systemd_bus::systemBus());
    const EngineContext context{paths_, log_, sleepWatch, stops_};
    for (int attempt = 0;;) {
        const EngineEnd end = runEngine(context, openvpn_, config);
        // What openvpn read holds the operator's keys and account: not left
        // behind while no openvpn runs.
        unlink(config.file.c_str());
        if (!end.started) return finish(1);
        std::optional<EngineConfig> again = next(end, config, attempt);
        if (!again) return finish(code_);
        config = *std::move(again);
    }
}

std::optional<EngineConfig> Service::next(const EngineEnd& end, const EngineConfig& current,
                                          int& attempt) {
    const bool stopped = stops_.asked();
    if (!stopped && !end.asked && !end.challenge.isEmpty() && !current.asksForPassword) {
        std::optional<EngineConfig> asking = restartForChallenge(paths_, log_, end);
        code_ = asking ? 0 : 1;
        return asking;
    }
    const QString how =
        end.signal != 0
            ? QStringLiteral("openvpn 被信号 %1 %2").arg(end.signal).arg(words(kOpenvpnKilled))
        : end.code != 0 ? QStringLiteral("%1（退出码 %2）").arg(words(kOpenvpnFailed)).arg(end.code)
                        : QStringLiteral("openvpn 已退出（退出码 0）");
    const bool now = end.again && !stopped;
    if (!now && (stopped || !endedUnasked(end))) {
        if (!end.asked) log_.text(QStringLiteral("%1，VPN服务结束。").arg(how));
        code_ = 0;
        return std::nullopt;
    }
    if (!now) {
        // A run that lasted starts the back-off afresh.
        if (end.ranMs > 60000) attempt = 0;
        const int delay = restartDelaySeconds(attempt++);
        log_.text(QStringLiteral("%1，%2秒后重新连接。").arg(how).arg(delay));
        if (!waitUnlessStopped(stops_, delay)) {
            log_.text(QStringLiteral("VPN服务已停止。"));
            code_ = 0;
            return std::nullopt;
        }
    }
    // The operator may have changed the configuration meanwhile.
    platform::Result<EngineConfig> again = writeEngineConfig(paths_);
    if (!again) {
        log_.text(again.detail());
        code_ = 1;
        return std::nullopt;
    }
    log_.text(QStringLiteral("正在重新连接..."));
    return *std::move(again);
}

int Service::refuse(const QString& why) {
    log_.text(why);
    report(readyFd_, "REFUSED " + why.toStdString());
    return finish(1);
}

int Service::finish(int code) {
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
