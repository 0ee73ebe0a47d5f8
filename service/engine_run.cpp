#include "engine_run.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "engine_output.h"
#include "hook_line.h"
#include "leak_guard.h"
#include "management_hub.h"
#include "network_path.h"
#include "network_watch.h"
#include "profile/service_contract.h"
#include "run_folder.h"
#include "run_mode.h"
#include "service_log.h"
#include "sleep_watch.h"
#include "spawn.h"
#include "stop_requests.h"
#include "tunnel_dns_apply.h"

namespace service {

namespace {

using contract::words;
using namespace contract::problem;

constexpr int kStopBoundMs = 8000;
// Output still arriving from what openvpn left behind after it ended.
constexpr int kDrainMs = 1000;
constexpr int kPasswordWaitSeconds = 300;
// How often the clocks are compared for a sleep logind did not announce.
constexpr int kClockCheckMs = 1000;

int64_t nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int passwordWaitSeconds() {
    const char* text = getenv("OPENVPNSERV_PASSWORD_WAIT_SECONDS");
    const long seconds = text ? atol(text) : 0;
    return seconds > 0 && seconds <= 86400 ? static_cast<int>(seconds) : kPasswordWaitSeconds;
}

QString systemText(int error) { return QString::fromLocal8Bit(strerror(error)); }

}  // namespace

// openvpn's command line: the configuration the service wrote, in the
// folder openvpn starts in; the management interface as a connection openvpn makes to the
// service's socket in that folder, which nobody else enters; and the
// service's own hook, which hands the service the server's name servers
// once openvpn has set its routes, and says when it closes the device.
// Options from the operator's file come before these, so these win.
std::vector<std::string> openvpnArguments(const Paths& paths, const EngineConfig& config,
                                          const EngineIdentity& identity,
                                          const std::string& hookToken, uint32_t linkMark) {
    // At most 20 lines of one kind in a row (a link that is down would
    // otherwise log every dropped packet); the operator's file may say
    // otherwise.
    // openvpn starts in that folder (its user may not pass the folders
    // above it), and names what is there by its name alone.
    const std::string configName = config.file.substr(config.file.rfind('/') + 1);
    const std::string socket = paths.engineSocket();
    std::vector<std::string> args{"openvpn",  "--mute",   "20",
                                  "--config", configName, "--suppress-timestamps"};
    args.insert(args.end(), {"--management", socket.substr(socket.rfind('/') + 1), "unix",
                             "--management-client"});
    if (config.asksForPassword) {
        args.push_back("--management-query-passwords");
        // A wrong one-time password is asked for again, through the socket,
        // instead of ending the engine.
        args.push_back("--auth-retry");
        args.push_back("interact");
    }
    // Where openvpn gives root up once connected, it does so for the user,
    // with CAP_NET_ADMIN alone (for its routes). Without root, given up or
    // never had, it keeps the device and the keys across a reconnection,
    // which it could no longer open or read.
    if (!identity.dropTo.empty())
        args.insert(args.end(), {"--user", identity.dropTo, "--group", identity.dropTo});
    if (identity.withoutRoot) args.insert(args.end(), {"--persist-tun", "--persist-key"});
    // The leak guard tells openvpn's link by this mark where openvpn has no
    // user of its own.
    if (linkMark != 0) args.insert(args.end(), {"--mark", std::to_string(linkMark)});
    // openvpn splits the command at blanks and takes quotes: a path it could
    // not be given is left out, and the log says so.
    args.push_back("--script-security");
    if (quotableProgram(paths.self)) {
        const std::string hook = '"' + paths.self + "\" -dns";
        for (const char* option : {"2", "--route-up", hook.c_str(), "--down", hook.c_str()})
            args.push_back(option);
        args.insert(args.end(), {"--setenv", hook::kTokenVariable, hookToken});
    } else {
        args.push_back("1");
    }
    return args;
}

namespace {

// Whether the service may give a program another user: root, or
// CAP_SETUID and CAP_SETGID in its effective set.
bool maySwitchUser() {
    if (run_mode::asRoot()) return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned wanted = (1U << CAP_SETUID) | (1U << CAP_SETGID);
    return (data[0].effective & wanted) == wanted;
}

// The system user and the group of the same name, where both exist.
std::optional<std::pair<uid_t, gid_t>> systemAccount(const std::string& name) {
    const passwd* user = getpwnam(name.c_str());
    const group* own = getgrnam(name.c_str());
    if (!user || !own || user->pw_uid == 0) return std::nullopt;
    return std::make_pair(user->pw_uid, own->gr_gid);
}

}  // namespace

uint32_t linkMark(const EngineIdentity& identity) {
    return identity.tunnelUser.empty() && run_mode::asRoot() ? guard::kEngineMark : 0;
}

guard::EngineMatch engineMatch(const EngineIdentity& identity) {
    guard::EngineMatch match;
    if (!identity.tunnelUser.empty())
        match.uid = identity.uid;
    else
        match.mark = guard::kEngineMark;
    return match;
}

EngineIdentity engineIdentity(const Paths& paths) {
    EngineIdentity identity;
    const std::string tunnel = paths.deliverable() + "-tunnel";
    if (const auto account = systemAccount(tunnel); account && maySwitchUser()) {
        identity.tunnelUser = tunnel;
        identity.uid = account->first;
        identity.gid = account->second;
        identity.withoutRoot = true;
        return identity;
    }
    if (const std::string own = paths.deliverable() + "-openvpn";
        run_mode::asRoot() && systemAccount(own))
        identity.dropTo = own;
    identity.withoutRoot = !identity.dropTo.empty() || !run_mode::asRoot();
    return identity;
}

namespace {

class EngineRun final : public QObject {
public:
    EngineRun(const EngineContext& context, const EngineConfig& config, EngineEnded ended)
        : context_(context),
          config_(config),
          identity_(engineIdentity(context.paths)),
          ended_cb_(std::move(ended)) {}
    ~EngineRun() override;

    void begin(const std::string& openvpn);

private:
    platform::Result<void> start(const std::string& openvpn);
    void running(pid_t child, int output);
    void watch();
    void watchNetwork();
    void readOutput();
    void take(const engine_output::Event& event);
    void takeHook(const hook::News& news);
    void exited();
    void outputClosed();
    void askToEnd(bool again = false);
    void kill(int sig) const;
    void signalGroup(int sig) const;
    void passwordDue();
    void resumedIf(bool resumed);
    void networkNews();
    void networkDue();
    void finish();
    void conclude();
    RunEnd howItEnded() const;

    EngineContext context_;
    EngineConfig config_;
    EngineIdentity identity_;
    EngineEnded ended_cb_;
    bool concluded_ = false;
    std::string token_ = hook::newToken().toStdString();
    engine_output::ReopenAfterDrop reopen_{!identity_.dropTo.empty()};
    EngineEnd ended_;
    // The service ended it (asked_), for a new run at once (again_, also
    // where openvpn ended by itself for one).
    bool asked_ = false;
    bool again_ = false;
    bool loginFailed_ = false;
    int64_t startedAt_ = nowMs();
    pid_t child_ = -1;
    int output_ = -1;
    int pidfd_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    bool passwordTimedOut_ = false;
    bool awaitingPassword_ = false;
    std::string device_;
    QByteArray pending_;
    std::unique_ptr<QSocketNotifier> outputNotifier_;
    std::unique_ptr<QSocketNotifier> exitNotifier_;
    std::unique_ptr<QSocketNotifier> networkNotifier_;
    QTimer forceTimer_;
    QTimer drainTimer_;
    QTimer passwordTimer_;
    QTimer clockTimer_;
    QTimer networkTimer_;
    ManagementHub& hub_ = context_.hub;
    netwatch::Watch netlink_;
    netpath::Changes changes_;
    ResumeOnce resumes_{sleptMs()};
};

void EngineRun::begin(const std::string& openvpn) {
    if (const platform::Result<void> started = start(openvpn); !started) {
        context_.log.text(started.detail());
        // Said from the loop, as every end is: the caller may not expect it
        // before begin() returns.
        QTimer::singleShot(0, this, [this] { ended_cb_(ended_); });
        concluded_ = true;
        return;
    }
    watch();
}

// What is left of the run once openvpn has ended, then the end said.
void EngineRun::conclude() {
    if (concluded_) return;
    concluded_ = true;
    outputNotifier_.reset();
    exitNotifier_.reset();
    networkNotifier_.reset();
    if (output_ >= 0) close(output_);
    if (pidfd_ >= 0) close(pidfd_);
    output_ = pidfd_ = -1;
    if (!pending_.isEmpty()) context_.log.bytes(pending_);
    pending_.clear();
    signalGroup(SIGKILL);  // nothing of the engine outlives its run
    ended_.signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
    ended_.code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    ended_.ranMs = nowMs() - startedAt_;
    // An engine that ended without its down hook (killed, or no longer
    // allowed to run it) leaves its name servers behind: they go now, and
    // the end is said once they have gone.
    unlink(context_.paths.challengeRecord().c_str());
    const QPointer<EngineRun> alive(this);
    service::dns::revert(
        context_.paths.dnsRecord(), {},
        [&log = context_.log](const QString& line) { log.text(line); },
        [this, alive] {
            if (!alive) return;
            if (ended_.code == 127 && !asked_) context_.log.text(words(kCannotRun) + u'。');
            if (asked_ && !again_ && !passwordTimedOut_)
                context_.log.text(QStringLiteral("VPN服务已停止。"));
            // A stop may still arrive meanwhile: how it ended is told as it
            // stands then.
            QTimer::singleShot(0, this, [this] {
                ended_.how = howItEnded();
                ended_cb_(ended_);
            });
        });
}

RunEnd EngineRun::howItEnded() const {
    if (asked_) return again_ ? RunEnd::Restart : RunEnd::Stopped;
    if (again_) return RunEnd::Reopen;
    if (!ended_.challenge.isEmpty()) return RunEnd::Challenge;
    if (loginFailed_) return RunEnd::LoginFailed;
    if (ended_.signal != 0) return RunEnd::Killed;
    return ended_.code != 0 ? RunEnd::Failed : RunEnd::Exited;
}

// A run deleted before its end takes its openvpn with it.
EngineRun::~EngineRun() {
    if (concluded_ || child_ <= 0) return;
    signalGroup(SIGKILL);
    if (!reaped_) waitpid(child_, &status_, 0);
    if (output_ >= 0) close(output_);
    if (pidfd_ >= 0) close(pidfd_);
}

platform::Result<void> EngineRun::start(const std::string& openvpn) {
    const Paths& paths = context_.paths;
    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) != 0) {
        const int error = errno;
        return platform::Error::ofErrno(
            error, QStringLiteral("%1：%2").arg(words(kCannotStart), systemText(error)));
    }
    const int folder =
        open(paths.engineFolder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        const int error = errno;
        const platform::Error failed = platform::Error::ofErrno(
            error, QStringLiteral("%1：%2：%3")
                       .arg(words(kCannotStart), QString::fromStdString(paths.engineFolder()),
                            systemText(error)));
        close(pipe[0]);
        close(pipe[1]);
        return failed;
    }
    const platform::Result<pid_t> child = spawn::start(
        {.path = openvpn,
         .args = openvpnArguments(context_.paths, config_, identity_, token_, linkMark(identity_)),
         .folderFd = folder,
         .output = pipe[1],
         .ownGroup = true,
         .endsWithService = true,
         .user = identity_.uid,
         .group = identity_.gid});
    close(pipe[1]);
    if (folder >= 0) close(folder);
    if (!child) {
        close(pipe[0]);
        return platform::Error{child.why(),
                               QStringLiteral("%1：%2").arg(words(kCannotRun), child.detail())};
    }
    running(*child, pipe[0]);
    return {};
}

// openvpn runs: its output is read, and -stop finds it by its pid file
// (without one it is ended at once: nobody could find it again).
void EngineRun::running(pid_t child, int output) {
    child_ = child;
    hub_.expect(child_);
    output_ = output;
    if (const auto written = writePidFile(context_.paths.enginePidFile(), child_); !written) {
        context_.log.text(QStringLiteral("无法写入 %1：%2，%3。")
                              .arg(QString::fromStdString(context_.paths.enginePidFile()),
                                   written.detail(), words(kNotStarted)));
        askToEnd();
    }
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
}

void EngineRun::watch() {
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
    outputNotifier_ = std::make_unique<QSocketNotifier>(output_, QSocketNotifier::Read);
    connect(outputNotifier_.get(), &QSocketNotifier::activated, this, &EngineRun::readOutput);
    if (pidfd_ >= 0) {
        exitNotifier_ = std::make_unique<QSocketNotifier>(pidfd_, QSocketNotifier::Read);
        connect(exitNotifier_.get(), &QSocketNotifier::activated, this, &EngineRun::exited);
    }
    forceTimer_.setSingleShot(true);
    connect(&forceTimer_, &QTimer::timeout, this, [this] {
        kill(SIGKILL);
        if (pidfd_ < 0) finish();
    });
    drainTimer_.setSingleShot(true);
    connect(&drainTimer_, &QTimer::timeout, this, &EngineRun::finish);
    connect(&context_.stops, &StopRequests::stopAsked, this, [this] {
        context_.log.text(QStringLiteral("正在停止VPN服务..."));
        askToEnd();
    });
    if (context_.stops.asked()) askToEnd();
    awaitingPassword_ = config_.asksForPassword;
    if (awaitingPassword_) {
        passwordTimer_.setSingleShot(true);
        connect(&passwordTimer_, &QTimer::timeout, this, &EngineRun::passwordDue);
        passwordTimer_.start(passwordWaitSeconds() * 1000);
    }
    // A resume before this run is no reason to reconnect the new openvpn.
    (void)context_.sleepWatch.resumed();
    connect(&context_.sleepWatch, &SleepWatch::resumeAnnounced, this, [this] {
        resumedIf(context_.sleepWatch.resumed() && resumes_.announced(nowMs(), sleptMs()));
    });
    connect(&clockTimer_, &QTimer::timeout, this,
            [this] { resumedIf(resumes_.clocksChecked(nowMs(), sleptMs())); });
    clockTimer_.start(kClockCheckMs);
    watchNetwork();
}

// Without the socket (no right to it) nothing is heard, and openvpn's own
// timers are all there is.
void EngineRun::watchNetwork() {
    if (!netlink_.open()) return;
    networkNotifier_ = std::make_unique<QSocketNotifier>(netlink_.fd(), QSocketNotifier::Read);
    connect(networkNotifier_.get(), &QSocketNotifier::activated, this, &EngineRun::networkNews);
    networkTimer_.setSingleShot(true);
    connect(&networkTimer_, &QTimer::timeout, this, &EngineRun::networkDue);
}

void EngineRun::readOutput() {
    char buffer[8192];
    const ssize_t n = read(output_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) return outputClosed();
    pending_.append(buffer, n);
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        while (line.endsWith('\r')) line.chop(1);
        if (const auto news = hook::parse(line, QByteArray::fromStdString(token_))) {
            takeHook(*news);
            continue;
        }
        context_.log.bytes(line);
        take(engine_output::read(line));
    }
    // A very long line without an end is written in pieces.
    if (pending_.size() > (1 << 20)) {
        context_.log.bytes(pending_);
        pending_.clear();
    }
}

void EngineRun::take(const engine_output::Event& event) {
    using engine_output::Kind;
    // openvpn ends by itself: the new one runs as root until it has
    // connected, opens the device and applies the name servers again.
    if (reopen_.refused(event)) {
        context_.log.text(QStringLiteral("服务器推送的设置改变，重新启动 openvpn..."));
        again_ = true;
        return;
    }
    if (const QString text = engine_output::explanation(event); !text.isEmpty())
        context_.log.text(text);
    if (event.loginSettled()) {
        awaitingPassword_ = false;
        // The question kept for this openvpn has been answered.
        unlink(context_.paths.challengeRecord().c_str());
    }
    if (event.loginFailed()) loginFailed_ = true;
    if (event.kind == Kind::Challenge) ended_.challenge = event.value;
    if (event.kind == Kind::DeviceOpened) {
        device_ = event.value.toStdString();
        changes_.sawDevice(device_);
        if (dns::isTunnelDevice(QString::fromStdString(device_)))
            context_.guard.allowTunnel(device_);
    }
    if (event.kind == Kind::ServerAddress) changes_.sawServer(event.value, event.overUdp);
    if (event.kind == Kind::Restarting) changes_.reconnecting();
    if (event.kind == Kind::Connected) {
        ended_.connected = true;
        // After every (re)connection the tunnel's neighbour entries go.
        netpath::flushNeighbours(device_);
        changes_.connected(nowMs());
    }
}

// The hook's news: the service applies the name servers itself, to the
// device its openvpn opened and to no other link, and takes them back.
void EngineRun::takeHook(const hook::News& news) {
    const std::string record = context_.paths.dnsRecord();
    const dns::Log log = [&lines = context_.log](const QString& line) { lines.text(line); };
    if (news.type == "down") return dns::revert(record, {}, log);
    if (news.type != "route-up") return;
    const QString device = news.variables.value("dev");
    if (device_.empty() || device != QString::fromStdString(device_) ||
        !dns::isTunnelDevice(device)) {
        log(QStringLiteral("openvpn 的DNS设置所指的网卡“%1”不是它打开的虚拟网卡，已忽略。")
                .arg(device.left(32)));
        return;
    }
    const int index = static_cast<int>(if_nametoindex(device.toLatin1().constData()));
    const bool full = netpath::carriesDefaultRoute(index);
    // Whether the tunnel carries the default route is the kernel's answer,
    // never a variable of openvpn's.
    const tunnel_dns::Settings settings =
        tunnel_dns::fromEnvironment([&](const char* name) -> QString {
            if (QByteArrayView(name) == "redirect_gateway")
                return full ? QStringLiteral("1") : QString();
            return news.variables.value(name);
        });
    dns::apply(settings, record, {}, log, full);
}

// openvpn has ended: what it left behind may still hold its output open,
// so what still comes is read for a moment only.
void EngineRun::exited() {
    if (reaped_) return;
    if (waitpid(child_, &status_, WNOHANG) != child_) return;
    reaped_ = true;
    exitNotifier_.reset();
    signalGroup(SIGKILL);
    if (output_ < 0 || !outputNotifier_) return finish();
    drainTimer_.start(kDrainMs);
}

// openvpn closed its output: it has ended, or ends at once; if not, it is
// ended by force.
void EngineRun::outputClosed() {
    outputNotifier_.reset();
    close(output_);
    output_ = -1;
    if (reaped_) return finish();
    if (!forceTimer_.isActive()) forceTimer_.start(kStopBoundMs);
}

// openvpn runs as its own user: a signal goes from a child that becomes it.
void EngineRun::kill(int sig) const {
    if (sig == SIGKILL) signalGroup(sig);
    (void)spawn::signalAs(identity_.uid, identity_.gid, child_, sig);
}

void EngineRun::signalGroup(int sig) const {
    if (child_ > 0) (void)spawn::signalAs(identity_.uid, identity_.gid, -child_, sig);
}

// An engine that does not end on request is ended by force, with whatever
// it started.
void EngineRun::askToEnd(bool again) {
    if (asked_) return;
    asked_ = true;
    again_ = again;
    kill(SIGTERM);
    forceTimer_.start(kStopBoundMs / 2);
}

void EngineRun::passwordDue() {
    if (!awaitingPassword_ || asked_) return;
    awaitingPassword_ = false;
    if (!hub_.passwordAsked()) return;
    const int seconds = passwordWaitSeconds();
    const QString span = seconds % 60 == 0 ? QStringLiteral("%1分钟").arg(seconds / 60)
                                           : QStringLiteral("%1秒").arg(seconds);
    context_.log.text(QStringLiteral("%1（%2内没有控制台应答），VPN服务结束。")
                          .arg(words(kPasswordTimeout), span));
    passwordTimedOut_ = true;
    askToEnd();
}

// After a sleep the server has long given the connection up: a new one at
// once, instead of after openvpn's own timeout. logind says when the
// machine has resumed; the clocks show it where logind does not. Either way
// one resume is one reconnection.
void EngineRun::resumedIf(bool resumed) {
    if (!resumed || asked_ || reaped_) return;
    context_.log.text(QStringLiteral("系统从睡眠中恢复，立即重新连接VPN。"));
    kill(SIGUSR1);
}

void EngineRun::networkNews() {
    changes_.news(netlink_.readAndClassify(changes_.filter()), nowMs());
    if (const auto due = changes_.dueAt())
        networkTimer_.start(static_cast<int>(std::max<int64_t>(0, *due - nowMs())));
}

// The way to the server changed (a new network, an address, the link
// back): a new connection at once.
void EngineRun::networkDue() {
    const netpath::Changes::Due due = changes_.due(nowMs());
    if (const auto next = changes_.dueAt())
        networkTimer_.start(static_cast<int>(std::max<int64_t>(0, *next - nowMs())));
    if (asked_ || reaped_) return;
    if (due.lost) {
        context_.log.text(words(contract::kWayLost) + QStringLiteral("，等待网络恢复。"));
        hub_.announce(contract::kWayLostNews);
    }
    if (due.back) {
        context_.log.text(words(contract::kWayBack) + QStringLiteral("，连接继续。"));
        hub_.announce(contract::kWayBackNews);
    }
    if (due.why.isEmpty()) return;
    context_.log.text(QStringLiteral("网络发生变化（%1），立即重新连接VPN。").arg(due.why));
    // openvpn between two tries sleeps through a signal: a new one tries at once.
    if (due.connected)
        kill(SIGUSR1);
    else
        askToEnd(true);
}

void EngineRun::finish() {
    if (!reaped_) {
        // Bounded: openvpn has closed its output, so it ends at once; if not, it is killed.
        kill(SIGKILL);
        waitpid(child_, &status_, 0);
        reaped_ = true;
    }
    conclude();
}

}  // namespace

std::unique_ptr<QObject> startEngine(const EngineContext& context, const std::string& openvpn,
                                     const EngineConfig& config, EngineEnded ended) {
    auto run = std::make_unique<EngineRun>(context, config, std::move(ended));
    run->begin(openvpn);
    return run;
}

}  // namespace service
