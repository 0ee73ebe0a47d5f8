#include "supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config_policy.h"
#include "network_watch.h"
#include "platform/posix_file.h"
#include "process_scan.h"
#include "run_folder.h"
#include "service_log.h"
#include "sleep_watch.h"
#include "systemd_bus.h"
#include "tunnel_dns_apply.h"

namespace service {

namespace {

constexpr const char* kName = "openvpnserv";
constexpr int kStartBoundMs = 10000;
constexpr int kStopBoundMs = 8000;
// How long a process killed with SIGKILL may take to disappear.
constexpr int kKillBoundMs = 3000;
// Output still arriving from what openvpn left behind after it ended.
constexpr int kDrainMs = 1000;
constexpr int kPasswordWaitSeconds = 300;
// What is kept of a server's question (openvpn's own line is shorter).
constexpr qsizetype kMaxChallenge = 4096;

volatile sig_atomic_t stopRequested = 0;
void onStop(int) { stopRequested = 1; }

void sleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

long long nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

QString systemText(int error) { return QString::fromLocal8Bit(strerror(error)); }

int passwordWaitSeconds() {
    const char* text = getenv("OPENVPNSERV_PASSWORD_WAIT_SECONDS");
    const long seconds = text ? atol(text) : 0;
    return seconds > 0 && seconds <= 86400 ? static_cast<int>(seconds) : kPasswordWaitSeconds;
}

// openvpn's command line: the configuration the service wrote, in its own
// folder; the management interface on a Unix socket in run/, for the
// console alone (openvpn makes the socket 0777 whatever the umask; as root,
// run/, 0750, root and the deliverable's group, decides who reaches it;
// --management-client-group is no use there: openvpn compares it with the
// client's primary group only); and the service's own hook for the
// server's name servers, which openvpn runs after it has set the interface
// up and after it has closed it. Options from the operator's file come
// before these, so these win.
std::vector<std::string> openvpnArguments(const Paths& paths, const EngineConfig& config) {
    // At most 20 lines of one kind in a row (a link that is down would
    // otherwise log every dropped packet); the operator's file may say
    // otherwise.
    std::vector<std::string> args{
        "openvpn",  "--cd",      paths.engineFolder(),    "--mute",       "20",
        "--config", config.file, "--suppress-timestamps", "--management", paths.socket(),
        "unix"};
    if (geteuid() != 0)
        if (const passwd* user = getpwuid(geteuid())) {
            args.push_back("--management-client-user");
            args.push_back(user->pw_name);
        }
    if (config.asksForPassword) {
        args.push_back("--management-query-passwords");
        // A wrong one-time password is asked for again, through the socket,
        // instead of ending the engine.
        args.push_back("--auth-retry");
        args.push_back("interact");
    }
    // openvpn splits the command at blanks and takes quotes: a path it could
    // not be given is left out, and the log says so.
    args.push_back("--script-security");
    if (quotableProgram(paths.self)) {
        const std::string hook = '"' + paths.self + "\" -dns";
        for (const char* option : {"2", "--up", hook.c_str(), "--down", hook.c_str()})
            args.push_back(option);
    } else {
        args.push_back("1");
    }
    return args;
}

// The pointers execve() takes, ended by a null pointer.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// What a root process started by the service gets as its environment: no
// value of the operator's, no dynamic loader's variable.
std::vector<std::string> cleanEnvironment() {
    return {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
}

// Whether openvpn holds a socket other than a Unix one (its link to the
// server) or the tun device: it has gone past asking for the password.
bool engineBeyondPassword(pid_t engine) {
    std::set<std::string> unixInodes;
    {
        char file[64];
        snprintf(file, sizeof file, "/proc/%ld/net/unix", static_cast<long>(engine));
        FILE* f = fopen(file, "re");
        char line[512];
        while (f && fgets(line, sizeof line, f)) {
            char inode[32] = {};
            if (sscanf(line, "%*s %*s %*s %*s %*s %*s %31s", inode) == 1) unixInodes.insert(inode);
        }
        if (f) fclose(f);
    }
    char dirName[64];
    snprintf(dirName, sizeof dirName, "/proc/%ld/fd", static_cast<long>(engine));
    DIR* dir = opendir(dirName);
    if (!dir) return false;
    bool beyond = false;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[256] = {};
        const std::string link = std::string(dirName) + "/" + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
        const std::string text = target;
        if (text == "/dev/net/tun") beyond = true;
        if (text.rfind("socket:[", 0) == 0 && !unixInodes.count(text.substr(8, text.size() - 9)))
            beyond = true;
    }
    closedir(dir);
    return beyond;
}

// Whether openvpn still waits for the account and password. A management
// client that connects is told at once when it does (">PASSWORD:Need"); while
// the console holds the interface a new client is not served, and openvpn's
// open files tell instead.
bool engineWaitsForPassword(const Paths& paths, pid_t engine) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return !engineBeyondPassword(engine);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string file = paths.socket();
    memcpy(address.sun_path, file.c_str(), std::min(file.size(), sizeof address.sun_path - 1));
    const int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const bool pending = connected != 0 && errno == EINPROGRESS;
    QByteArray heard;
    if (connected == 0 || pending) {
        char buffer[1024];
        for (int waited = 0; waited < 1500 && !heard.contains(">PASSWORD:"); waited += 100) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            heard.append(buffer, n);
            if (heard.size() > 65536) break;
        }
    }
    close(fd);
    if (heard.contains(">PASSWORD:Need")) return true;
    if (heard.contains(">INFO:")) return false;
    return !engineBeyondPassword(engine);
}

// What an operator needs to know about a line of openvpn's output.
void explain(ServiceLog& log, const QByteArray& line) {
    if (line.contains("AUTH_FAILED,Data channel cipher negotiation failed"))
        log.text(
            QStringLiteral("服务器拒绝连接：数据通道加密方式协商失败（服务器不接受所选的加密方式）"
                           "，请检查加密方式设置。"));
    else if (line.contains("AUTH_FAILED,CRV1:"))
        log.text(
            QStringLiteral("服务器要求回答验证问题：请在控制台弹出的“动态口令”窗口中输入应答。"));
    else if (line.contains("AUTH: Received control message: AUTH_FAILED"))
        log.text(QStringLiteral("服务器拒绝登录：帐号或密码错误。"));
    else if ((line.contains("TUNSETIFF") || line.contains("Cannot open TUN/TAP")) &&
             (line.contains("Operation not permitted") || line.contains("Permission denied") ||
              line.contains("errno=1)")))
        log.text(
            QStringLiteral("没有创建虚拟网卡的权限：VPN服务需要以 root 身份运行，或给 openvpn 授予 "
                           "CAP_NET_ADMIN 能力。"));
    else if (line.contains("Initialization Sequence Completed"))
        log.text(QStringLiteral("VPN连接成功。"));
}

// The tunnel's device from openvpn's "TUN/TAP device tap0 opened"; empty
// when the line says none, or a name no device could have.
std::string deviceOpened(const QByteArray& line) {
    const QByteArray head = "TUN/TAP device ";
    const qsizetype at = line.indexOf(head);
    if (at < 0 || !line.endsWith(" opened")) return {};
    const QByteArray name = line.mid(at + head.size(), line.size() - at - head.size() - 7);
    if (name.isEmpty() || name.size() > 15) return {};
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return {};
    return name.toStdString();
}

// After every (re)connection the tunnel's neighbour entries go: an entry
// for the server kept from before a restart would hold the traffic back
// until it times out.
void flushNeighbours(const std::string& device) {
    std::string ip;
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(candidate, X_OK) == 0) {
            ip = candidate;
            break;
        }
    if (ip.empty() || device.empty()) return;
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        std::vector<std::string> args{"ip", "neigh", "flush", "dev", device};
        std::vector<char*> argv = pointersTo(args);
        std::vector<std::string> environment = cleanEnvironment();
        std::vector<char*> envp = pointersTo(environment);
        execve(ip.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (child > 0)
        for (int waited = 0; waited < 3000 && waitpid(child, nullptr, WNOHANG) == 0; waited += 20)
            sleepMs(20);
}

// The kernel's news of the network, heard while the tunnel is connected
// and settled (openvpn's own device and routes come and go while it
// connects): what changes the path to the server triggers one reconnection
// per burst.
// The interface the kernel sends IPv4 traffic for `server` through, from
// its routing table (longest prefix, lowest metric), leaving out the
// tunnel's own device; 0 when none or not IPv4.
int egressIndex(const uint8_t server[4], const std::string& tunnel) {
    FILE* f = fopen("/proc/self/net/route", "re");
    if (!f) return 0;
    uint32_t address = 0;
    memcpy(&address, server, 4);  // the table's numbers are in the same byte order
    char line[512];
    std::string best;
    int bestBits = -1;
    unsigned long bestMetric = 0;
    while (fgets(line, sizeof line, f)) {
        char name[64] = {};
        unsigned long destination = 0, gateway = 0, flags = 0, refs = 0, use = 0, metric = 0,
                      mask = 0;
        if (sscanf(line, "%63s %lx %lx %lx %lu %lu %lu %lx", name, &destination, &gateway, &flags,
                   &refs, &use, &metric, &mask) != 8 ||
            !(flags & 1) || tunnel == name)  // RTF_UP
            continue;
        if ((address & mask) != destination) continue;
        const int bits = __builtin_popcountl(mask);
        if (bits > bestBits || (bits == bestBits && metric < bestMetric)) {
            best = name;
            bestBits = bits;
            bestMetric = metric;
        }
    }
    fclose(f);
    return best.empty() ? 0 : static_cast<int>(if_nametoindex(best.c_str()));
}

// Whether the link can carry traffic: its operational state is up (or not
// known, as for some virtual links).
bool linkUp(int index) {
    char name[IF_NAMESIZE + 1] = {};
    if (!if_indextoname(static_cast<unsigned>(index), name)) return false;
    FILE* f = fopen(("/sys/class/net/" + std::string(name) + "/operstate").c_str(), "re");
    if (!f) return true;
    char state[32] = {};
    const bool read = fgets(state, sizeof state, f) != nullptr;
    fclose(f);
    return !read || strncmp(state, "down", 4) != 0;
}

class NetworkChanges {
public:
    // Without the socket (no right to it) nothing is heard, and openvpn's
    // own timers are all there is.
    NetworkChanges() { watch_.open(); }
    int fd() const { return watch_.fd(); }

    // openvpn names the server's address as it connects: "[AF_INET]10.0.0.1:1194".
    void sawLine(const QByteArray& line) {
        for (const char* tag : {"[AF_INET]", "[AF_INET6]"}) {
            const qsizetype at = line.indexOf(tag);
            if (at < 0) continue;
            QByteArray address = line.mid(at + static_cast<qsizetype>(strlen(tag)));
            const qsizetype space = address.indexOf(' ');
            if (space >= 0) address.truncate(space);
            const qsizetype colon = address.lastIndexOf(':');
            if (colon > 0) address.truncate(colon);
            filter_.setServer(address.constData());
        }
    }
    void connected(const std::string& device, long long now) {
        filter_.tunnelName = device;
        filter_.tunnelIndex = device.empty() ? 0 : static_cast<int>(if_nametoindex(device.c_str()));
        egress_ = filter_.serverFamily == AF_INET ? egressIndex(filter_.serverAddress, device) : 0;
        // What openvpn does right after it says so is its own.
        settledAt_ = now + 2000;
        coalescer_ = {};
    }
    void reconnecting() {
        settledAt_ = -1;
        coalescer_ = {};
    }
    void read(long long now) {
        const netwatch::Outcome outcome = watch_.readAndClassify(filter_);
        if (settledAt_ < 0 || now < settledAt_ || !outcome.counts()) return;
        // A link or address elsewhere (a container's bridge, a second
        // adapter) is not on the way to the server.
        if ((outcome.cause == netwatch::Cause::Link || outcome.cause == netwatch::Cause::Address) &&
            egress_ != 0 && outcome.interfaceIndex != 0 && outcome.interfaceIndex != egress_)
            return;
        cause_ = outcome.cause;
        coalescer_.change(now);
    }
    // Why a reconnection is due now; empty when none is.
    QString due(long long now) {
        if (!coalescer_.fire(now)) return {};
        // No way to the server yet (the link is down, the new network has
        // no address or route yet): the news that brings one triggers.
        if (filter_.serverFamily == AF_INET) {
            const int via = egressIndex(filter_.serverAddress, filter_.tunnelName);
            if (via == 0 || !linkUp(via)) return {};
            egress_ = via;
        }
        settledAt_ = -1;  // until openvpn is connected again
        switch (cause_) {
            case netwatch::Cause::Link:
                return QStringLiteral("网络连接断开或恢复");
            case netwatch::Cause::Address:
                return QStringLiteral("本机地址改变");
            case netwatch::Cause::DefaultRoute:
                return QStringLiteral("默认路由改变");
            case netwatch::Cause::ServerRoute:
                return QStringLiteral("到服务器的路由改变");
            case netwatch::Cause::Lost:
            case netwatch::Cause::None:
                break;
        }
        return QStringLiteral("内核的网络通知过多");
    }
    int timeoutMs(long long now, int longest) const {
        const int due = coalescer_.timeoutMs(now);
        return due < 0 ? longest : std::min(due, longest);
    }

private:
    netwatch::Watch watch_;
    netwatch::Filter filter_;
    netwatch::Coalescer coalescer_;
    netwatch::Cause cause_ = netwatch::Cause::None;
    long long settledAt_ = -1;
    int egress_ = 0;
};

// Tells the starter how the start went: "OK", or why the service cannot run.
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

void report(int readyFd, const std::string& text) {
    if (readyFd < 0) return;
    const ssize_t ignored = write(readyFd, text.data(), text.size());
    (void)ignored;
    close(readyFd);
}

bool anyAlive(const std::vector<pid_t>& pids) {
    return std::any_of(pids.begin(), pids.end(), [](pid_t pid) { return proc::alive(pid); });
}

// Ends the processes, politely first, within a bound, and returns once they
// are gone (or after kKillBoundMs more when even SIGKILL does not end them).
// An engine is the leader of its own process group: the group goes with it.
void endProcesses(const std::vector<pid_t>& pids, int boundMs, bool groups = false) {
    auto signalAll = [&](int sig) {
        for (const pid_t pid : pids) {
            if (groups && getpgid(pid) == pid) kill(-pid, sig);
            kill(pid, sig);
        }
    };
    signalAll(SIGTERM);
    for (int waited = 0; waited < boundMs && anyAlive(pids); waited += 50) sleepMs(50);
    if (!anyAlive(pids)) return;
    signalAll(SIGKILL);
    for (int waited = 0; waited < kKillBoundMs && anyAlive(pids); waited += 20) sleepMs(20);
}

// The engine on file, when it still runs: an openvpn whose service died
// without stopping it. The pid alone proves nothing: the process must have
// started when the file was written, and be an openvpn.
pid_t engineOnFile(const Paths& paths) {
    const proc::Record record = readPidFile(paths.enginePidFile());
    if (!proc::stillRuns(record)) return 0;
    const std::string exe = proc::exe(record.pid);
    const std::string name = exe.substr(exe.rfind('/') + 1);
    const bool openvpn = exe.empty() ? proc::comm(record.pid) == "openvpn"
                                     : name.rfind("openvpn", 0) == 0 || exe == findOpenvpn();
    return openvpn ? record.pid : 0;
}

// The running service's pid; a pid file left by a crashed service is removed.
pid_t runningService(const Paths& paths) {
    const std::string file = paths.servicePidFile();
    const pid_t pid = readPidFile(file).pid;
    if (proc::isOurService(pid, paths.self)) return pid;
    unlink(file.c_str());
    for (const pid_t other : proc::all())
        if (proc::isOurService(other, paths.self)) return other;
    return 0;
}

// Every service of this program file and every engine they run, found by
// the pid files and through /proc, so that an engine can be stopped even
// when the pid files are gone. Returns once they are gone.
void endServicesAndEngines(const Paths& paths) {
    std::set<pid_t> services;
    const pid_t onFile = readPidFile(paths.servicePidFile()).pid;
    if (proc::isOurService(onFile, paths.self)) services.insert(onFile);
    const std::vector<pid_t> pids = proc::all();
    for (const pid_t pid : pids)
        if (proc::isOurService(pid, paths.self)) services.insert(pid);
    std::set<pid_t> engines;
    for (const pid_t pid : pids) {
        proc::Stat st;
        if (services.count(pid) == 0 && proc::stat(pid, &st) && services.count(st.parent))
            engines.insert(pid);
    }
    if (const pid_t stray = engineOnFile(paths)) engines.insert(stray);
    // A service stops its engine itself; one that had to be killed left its
    // engine's pid on file.
    endProcesses({services.begin(), services.end()}, kStopBoundMs);
    if (const pid_t stray = engineOnFile(paths)) engines.insert(stray);
    std::vector<pid_t> left;
    for (const pid_t pid : engines)
        if (proc::alive(pid)) left.push_back(pid);
    if (!left.empty()) endProcesses(left, 3000, true);
    unlink(paths.enginePidFile().c_str());
    unlink(paths.servicePidFile().c_str());
}

// An openvpn whose service died without stopping it.
void endStrayEngine(const Paths& paths) {
    if (const pid_t child = engineOnFile(paths)) endProcesses({child}, 3000, true);
    unlink(paths.enginePidFile().c_str());
}

struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
        read = write = -1;
    }
};

// How one run of openvpn ended.
struct EngineEnd {
    bool started = false;    // openvpn was run at all
    bool asked = false;      // the service ended it: a stop, or no password in time
    bool connected = false;  // it reached the server at least once
    bool authFailed = false;
    // The server's question ("CRV1:..."), where the login failed with one.
    QByteArray challenge;
    int signal = 0;  // the signal that ended it, if one did
    int code = 0;    // else its exit code
    long long ranMs = 0;
};

// Runs openvpn once the configuration is in place, until it ends.
EngineEnd superviseEngine(const Paths& paths, ServiceLog& log, const std::string& openvpn,
                          const EngineConfig& config, SleepWatch& sleepWatch) {
    EngineEnd ended;
    const long long startedAt = nowMs();
    const std::string socket = paths.socket();
    std::vector<std::string> args = openvpnArguments(paths, config);
    std::vector<char*> argv = pointersTo(args);
    std::vector<std::string> environment = cleanEnvironment();
    std::vector<char*> envp = pointersTo(environment);
    Pipe output;
    Pipe go;
    if (!output.open() || !go.open()) {
        log.text(QStringLiteral("无法启动 openvpn：%1").arg(systemText(errno)));
        output.close();
        return ended;
    }
    const pid_t service = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // Not counted as a service while it waits to run openvpn.
        prctl(PR_SET_NAME, "openvpn");
        // openvpn ends with its service, even when the service is killed
        // (also before this line).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != service) _exit(126);
        // Its own process group: whatever it leaves running is ended with it.
        setpgid(0, 0);
        dup2(output.write, STDOUT_FILENO);
        dup2(output.write, STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // Runs only once its pid is on file, so -stop always finds it.
        char byte = 0;
        ::close(go.write);
        if (read(go.read, &byte, 1) != 1) _exit(126);
        if (chdir(paths.engineFolder().c_str()) != 0) _exit(127);
        execve(openvpn.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(output.write);
    ::close(go.read);
    if (child < 0) {
        log.text(QStringLiteral("无法启动 openvpn：%1").arg(systemText(errno)));
        ::close(output.read);
        ::close(go.write);
        return ended;
    }
    if (!writePidFile(paths.enginePidFile(), child)) {
        const int error = errno;
        ::close(go.write);  // the child ends without running openvpn
        waitpid(child, nullptr, 0);
        ::close(output.read);
        log.text(QStringLiteral("无法写入 %1：%2，VPN未启动。")
                     .arg(QString::fromStdString(paths.enginePidFile()), systemText(error)));
        return ended;
    }
    const char byte = 1;
    if (write(go.write, &byte, 1) != 1) {
    }
    ::close(go.write);
    ended.started = true;

    const int waitSeconds = passwordWaitSeconds();
    bool awaitingPassword = config.asksForPassword;
    // A resume before this run is no reason to reconnect the new openvpn.
    QCoreApplication::processEvents();
    sleepWatch.resumed();
    ResumeOnce resumes(sleptMs());
    std::string device;
    NetworkChanges network;
    const long long passwordDeadline = nowMs() + waitSeconds * 1000LL;
    bool passwordTimedOut = false;
    QByteArray pending;
    bool forwarded = false;
    long long forwardedAt = 0;
    int status = 0;
    bool reaped = false;
    long long reapedAt = 0;
    char buffer[8192];
    for (;;) {
        if (awaitingPassword && !forwarded && nowMs() >= passwordDeadline) {
            awaitingPassword = false;
            if (engineWaitsForPassword(paths, child)) {
                const QString span = waitSeconds % 60 == 0
                                         ? QStringLiteral("%1分钟").arg(waitSeconds / 60)
                                         : QStringLiteral("%1秒").arg(waitSeconds);
                log.text(QStringLiteral("等待动态口令超时（%1内没有控制台应答），VPN服务结束。")
                             .arg(span));
                passwordTimedOut = true;
                kill(child, SIGTERM);
                forwarded = true;
                forwardedAt = nowMs();
            }
        }
        // After a sleep the server has long given the connection up: a new
        // one at once, instead of after openvpn's own timeout. logind says
        // when the machine has resumed; the clocks show it where logind
        // does not. Either way one resume is one reconnection.
        QCoreApplication::processEvents();
        bool resumed = sleepWatch.resumed() && resumes.announced(nowMs(), sleptMs());
        if (resumes.clocksChecked(nowMs(), sleptMs())) resumed = true;
        if (resumed && !forwarded && !reaped) {
            log.text(QStringLiteral("系统从睡眠中恢复，立即重新连接VPN。"));
            kill(child, SIGUSR1);
        }
        if (stopRequested && !forwarded) {
            log.text(QStringLiteral("正在停止VPN服务..."));
            kill(child, SIGTERM);
            forwarded = true;
            forwardedAt = nowMs();
        }
        // An engine that does not end on request is ended by force, with
        // whatever it started.
        if (forwarded && nowMs() - forwardedAt > kStopBoundMs / 2) {
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
        }
        // Something openvpn left behind may hold its output open: once
        // openvpn has ended, what still comes is read for a moment only.
        if (!reaped && waitpid(child, &status, WNOHANG) == child) {
            reaped = true;
            reapedAt = nowMs();
            kill(-child, SIGKILL);
        }
        if (reaped && nowMs() - reapedAt > kDrainMs) break;
        // The path to the server changed (a new network, an address, the
        // link back): a new connection at once.
        if (const QString why = network.due(nowMs()); !why.isEmpty() && !forwarded && !reaped) {
            log.text(QStringLiteral("网络发生变化（%1），立即重新连接VPN。").arg(why));
            kill(child, SIGUSR1);
        }
        pollfd p[2] = {{output.read, POLLIN, 0}, {network.fd(), POLLIN, 0}};
        const int ready = poll(p, network.fd() >= 0 ? 2 : 1, network.timeoutMs(nowMs(), 200));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        if (network.fd() >= 0 && (p[1].revents & POLLIN)) network.read(nowMs());
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(output.read, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // openvpn closed its output: it has ended
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            while (line.endsWith('\r')) line.chop(1);
            log.bytes(line);
            explain(log, line);
            if (line.contains("Initialization Sequence Completed") ||
                line.contains("AUTH: Received control message"))
                awaitingPassword = false;
            if (const std::string opened = deviceOpened(line); !opened.empty()) device = opened;
            network.sawLine(line);
            if (line.contains("Initialization Sequence Completed")) {
                ended.connected = true;
                flushNeighbours(device);
                network.connected(device, nowMs());
            } else if (line.contains("SIGUSR1[") || line.contains("SIGHUP[")) {
                network.reconnecting();
            }
            if (line.contains("AUTH_FAILED")) ended.authFailed = true;
            if (const qsizetype at = line.indexOf("AUTH_FAILED,CRV1:"); at >= 0)
                ended.challenge = line.mid(at + 12, kMaxChallenge);
            // The question kept for this openvpn has been answered.
            if (line.contains("Initialization Sequence Completed") ||
                line.contains("AUTH: Received control message"))
                unlink(paths.challengeRecord().c_str());
        }
        // A very long line without an end is written in pieces.
        if (pending.size() > (1 << 20)) {
            log.bytes(pending);
            pending.clear();
        }
    }
    ::close(output.read);
    if (!pending.isEmpty()) log.bytes(pending);
    // Bounded: openvpn has closed its output, so it ends at once; if not, it is killed.
    for (int waited = 0; !reaped && waitpid(child, &status, WNOHANG) == 0; waited += 100) {
        if (waited >= kStopBoundMs) {
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        sleepMs(100);
    }
    kill(-child, SIGKILL);  // nothing of the engine outlives its service
    unlink(socket.c_str());
    unlink(paths.challengeRecord().c_str());
    // An engine that ended without its down hook (killed, or no longer
    // allowed to run it) leaves its name servers behind: they go now.
    service::dns::revert(paths.dnsRecord(), {}, [&](const QString& line) { log.text(line); });
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && !forwarded)
        log.text(QStringLiteral("无法运行 openvpn。"));
    ended.asked = forwarded;
    ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ended.ranMs = nowMs() - startedAt;
    if (forwarded && !passwordTimedOut) log.text(QStringLiteral("VPN服务已停止。"));
    return ended;
}

// Whether an engine that ended by itself is started again: killed or
// crashed, or failed after it had been connected. One that never got
// through (a configuration openvpn refuses, no rights) or whose login
// failed is not run again in a loop.
bool endedUnasked(const EngineEnd& end) {
    if (!end.started || end.asked || end.authFailed) return false;
    return end.signal != 0 || (end.connected && end.code != 0);
}

}  // namespace

int restartDelaySeconds(int attempt) {
    int seconds = 1;
    for (int i = 0; i < attempt && seconds < 60; ++i) seconds *= 2;
    return std::min(seconds, 60);
}

namespace {}  // namespace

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
        log.text(QStringLiteral("无法写入 %1：%2，VPN未启动。")
                     .arg(QString::fromStdString(record), written.detail()));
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
    signal(SIGTERM, onStop);
    signal(SIGINT, onStop);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    const std::string pidFile = paths.servicePidFile();
    // Nothing starts that -stop could not find: the service's own files first.
    if (const std::string problem = prepareRunFolder(paths); !problem.empty()) {
        report(readyFd, "cannot prepare " + problem);
        return 1;
    }
    if (!writePidFile(pidFile, getpid())) {
        report(readyFd, "cannot write " + pidFile + ": " + strerror(errno));
        return 1;
    }
    const std::string openvpn = findOpenvpn();
    ServiceLog log;
    if (!log.open(paths.logFile(),
                  "openvpnserv: VPN service started, pid " + std::to_string(getpid()),
                  "openvpnserv: install directory " + paths.installDir,
                  "openvpnserv: engine " +
                      (openvpn.empty() ? std::string("openvpn (not found)") : openvpn))) {
        const int error = errno;
        unlink(pidFile.c_str());
        report(readyFd, "cannot write " + paths.logFile() + ": " + strerror(error));
        return 1;
    }
    auto finish = [&](int code) {
        unlink((paths.engineFolder() + "/config.ovpn").c_str());
        unlink(paths.enginePidFile().c_str());
        unlink(pidFile.c_str());
        log.close();
        return code;
    };
    // What keeps the service from running at all is the starter's to say
    // too: the operator's start failed, and why.
    auto refuse = [&](const QString& why) {
        log.text(why);
        report(readyFd, "REFUSED " + why.toStdString());
        return finish(1);
    };
    const platform::Result<EngineConfig> config = writeEngineConfig(paths);
    if (!config) return refuse(config.detail());
    if (openvpn.empty())
        return refuse(QStringLiteral(
            "找不到 openvpn 程序，VPN未启动。请安装 openvpn（apt-get install openvpn）。"));
    // The starter (or systemd) waits for this: the service runs, its log is
    // open and it has a configuration openvpn may read.
    report(readyFd, "OK");
    notifyReady();
    const std::string socket = paths.socket();
    if (socket.size() >= sizeof(sockaddr_un::sun_path)) {
        log.text(QStringLiteral("安装目录的路径太长，无法建立管理接口 %1，VPN未启动。")
                     .arg(QString::fromStdString(socket)));
        return finish(1);
    }
    unlink(socket.c_str());  // a socket left by an engine that was killed
    unlink(paths.challengeRecord().c_str());
    // Name servers an engine applied before its service was killed.
    service::dns::revert(paths.dnsRecord(), {}, [&](const QString& line) { log.text(line); });
    if (!quotableProgram(paths.self))
        log.text(QStringLiteral(
                     "程序路径 %1 含有 openvpn 无法传递的字符，服务器推送的DNS设置不会被应用。")
                     .arg(QString::fromStdString(paths.self)));
    for (const QString& line : config->report) log.text(line);
    if (config->asksForPassword)
        log.text(QStringLiteral("此配置使用动态口令：等待控制台通过管理接口 %1 提供帐号和口令。")
                     .arg(QString::fromStdString(socket)));
    EngineConfig current = *config;
    // logind's news of a resume, heard on the system bus where there is one
    // (systemBus() also makes the application object QtDBus wants).
    SleepWatch sleepWatch(systemd_bus::systemBus());
    for (int attempt = 0;;) {
        const EngineEnd end = superviseEngine(paths, log, openvpn, current, sleepWatch);
        // What openvpn read holds the operator's keys and account: not left
        // behind while no openvpn runs.
        unlink(current.file.c_str());
        if (!end.started) return finish(1);
        if (!stopRequested && !end.asked && !end.challenge.isEmpty() && !current.asksForPassword) {
            const std::optional<EngineConfig> asking = restartForChallenge(paths, log, end);
            if (!asking) return finish(1);
            current = *asking;
            continue;
        }
        const QString how =
            end.signal != 0 ? QStringLiteral("openvpn 被信号 %1 意外终止").arg(end.signal)
            : end.code != 0 ? QStringLiteral("openvpn 意外退出（退出码 %1）").arg(end.code)
                            : QStringLiteral("openvpn 已退出（退出码 0）");
        if (stopRequested || !endedUnasked(end)) {
            if (!end.asked) log.text(QStringLiteral("%1，VPN服务结束。").arg(how));
            return finish(0);
        }
        // A run that lasted starts the back-off afresh.
        if (end.ranMs > 60000) attempt = 0;
        const int delay = restartDelaySeconds(attempt++);
        log.text(QStringLiteral("%1，%2秒后重新连接。").arg(how).arg(delay));
        for (int waited = 0; waited < delay * 1000 && !stopRequested; waited += 100) sleepMs(100);
        if (stopRequested) {
            log.text(QStringLiteral("VPN服务已停止。"));
            return finish(0);
        }
        // The operator may have changed the configuration meanwhile.
        const platform::Result<EngineConfig> again = writeEngineConfig(paths);
        if (!again) {
            log.text(again.detail());
            return finish(1);
        }
        current = *again;
        log.text(QStringLiteral("正在重新连接..."));
    }
}

int startService(const Paths& paths) {
    const int lock = lockRun(paths);
    if (lock < 0) {
        fprintf(stderr, "openvpnserv: cannot write %s: %s; the service does not start\n",
                paths.runDir().c_str(), strerror(errno));
        return 1;
    }
    if (runningService(paths)) return 0;
    endStrayEngine(paths);
    int ready[2];
    if (pipe(ready) != 0) return 1;
    fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    // One fork: the starter knows its service and ends it when the start
    // fails, so that no service runs that -start did not report.
    const pid_t service = fork();
    if (service == 0) {
        setsid();
        if (chdir(paths.installDir.c_str()) != 0) _exit(1);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        close(lock);
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execl(paths.self.c_str(), kName, "-service", fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    if (service < 0) {
        close(ready[0]);
        fprintf(stderr, "openvpnserv: cannot start the service: %s\n", strerror(errno));
        return 1;
    }
    // The service answers once it runs and its log is open, or says why it
    // cannot run; an end without an answer is a failed start as well.
    std::string answer;
    char buffer[512];
    for (int waited = 0; waited < kStartBoundMs && answer.size() < 4096; waited += 100) {
        pollfd p{ready[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(ready[0], buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(ready[0]);
    if (answer == "OK") return 0;
    if (answer.rfind("REFUSED ", 0) == 0) {
        // The service said why in the operator's words, as its log does.
        waitpid(service, nullptr, 0);
        fprintf(stderr, "openvpnserv: %s\n", answer.substr(8).c_str());
        return 1;
    }
    // Too slow to answer, or said why it cannot run: nothing of it is left.
    endProcesses({service}, 2000);
    waitpid(service, nullptr, WNOHANG);
    for (char& c : answer)
        if (c == '\n' || c == '\r') c = ' ';
    fprintf(stderr, "openvpnserv: %s; the service does not start\n",
            answer.empty() ? "the service ended before it ran" : answer.c_str());
    return 1;
}

int stopService(const Paths& paths) {
    const int lock = lockRun(paths);
    endServicesAndEngines(paths);
    if (lock >= 0) close(lock);
    return 0;
}

}  // namespace service
