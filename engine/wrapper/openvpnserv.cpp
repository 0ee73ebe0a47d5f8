// openvpnserv: the engine's service wrapper on Linux.
//
//   openvpnserv -start     start the service unless it runs; returns once it runs
//   openvpnserv -stop      stop the service and its openvpn, bounded
//   openvpnserv -install   register the service with systemd, where there is one
//   openvpnserv -remove    stop, and unregister
//   openvpnserv -startup auto|demand   start the service with the machine, or not
//
// The service supervises one openvpn with the install directory (the folder
// above bin/) as its working directory and writes log/config.log: three header
// lines, then every line of openvpn's output behind a stamp such as
// "Thu Dec 10 12:34:56 2020", in GBK with CR LF.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "systemd_bus.h"

namespace {

constexpr const char* kName = "openvpnserv";
constexpr const char* kUnit = "openvpnservice.service";
constexpr int kStartBoundMs = 5000;
constexpr int kStopBoundMs = 8000;

std::string installDir;  // no separator at the end

std::string path(const char* tail) { return installDir + tail; }

std::string selfPath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    buffer[n] = 0;
    return buffer;
}

void sleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// ---- the log ----------------------------------------------------------------

int logFd = -1;

std::string stamp() {
    char text[32];
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // C locale: English weekday and month, the day always two digits.
    strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local);
    return text;
}

void writeRaw(const QByteArray& bytes) {
    if (logFd < 0) return;
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = write(logFd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= n;
    }
}

QByteArray gbk(const QString& text) {
    QStringEncoder encoder("GBK", QStringEncoder::Flag::Stateless);
    return encoder.encode(text);
}

// One stamped line; openvpn's own bytes go through as they are.
void logBytes(const QByteArray& message) {
    writeRaw(QByteArray::fromStdString(stamp()) + ' ' + message + "\r\n");
}

void logText(const QString& message) { logBytes(gbk(message)); }

bool openLog(const std::string& first, const std::string& second, const std::string& third) {
    mkdir(path("/log").c_str(), 0755);
    logFd = open(path("/log/config.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) return false;
    writeRaw(gbk(QString::fromStdString(first)) + "\r\n");
    writeRaw(gbk(QString::fromStdString(second)) + "\r\n");
    writeRaw(gbk(QString::fromStdString(third)) + "\r\n");
    return true;
}

// ---- pid files ----------------------------------------------------------------

std::string runDir() { return path("/run"); }

pid_t readPid(const std::string& file) {
    FILE* f = fopen(file.c_str(), "r");
    if (!f) return 0;
    long pid = 0;
    if (fscanf(f, "%ld", &pid) != 1) pid = 0;
    fclose(f);
    return static_cast<pid_t>(pid);
}

void writePid(const std::string& file, pid_t pid) {
    const std::string temp = file + ".new";
    FILE* f = fopen(temp.c_str(), "w");
    if (!f) return;
    fprintf(f, "%ld\n", static_cast<long>(pid));
    fclose(f);
    rename(temp.c_str(), file.c_str());
}

std::string commOf(pid_t pid) {
    char file[64];
    snprintf(file, sizeof file, "/proc/%ld/comm", static_cast<long>(pid));
    FILE* f = fopen(file, "r");
    if (!f) return {};
    char name[64] = {};
    if (!fgets(name, sizeof name, f)) name[0] = 0;
    fclose(f);
    std::string text = name;
    while (!text.empty() && (text.back() == '\n')) text.pop_back();
    return text;
}

bool alive(pid_t pid) {
    if (pid <= 0) return false;
    char file[64];
    snprintf(file, sizeof file, "/proc/%ld/stat", static_cast<long>(pid));
    FILE* f = fopen(file, "r");
    if (!f) return false;
    char text[512] = {};
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    const char* close = nullptr;
    for (size_t i = 0; i < n; ++i)
        if (text[i] == ')') close = text + i;
    return !(close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X'));
}

// The running service's pid; a pid file left by a crashed service is removed.
pid_t runningService() {
    const std::string file = runDir() + "/openvpnserv.pid";
    const pid_t pid = readPid(file);
    if (pid > 0 && alive(pid) && commOf(pid) == kName) return pid;
    unlink(file.c_str());
    return 0;
}

// Serializes -start, -stop and -remove of one install directory.
int lockRun() {
    mkdir(runDir().c_str(), 0755);
    const int fd =
        open((runDir() + "/openvpnserv.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
    return fd;
}

// ---- the service ----------------------------------------------------------------

volatile sig_atomic_t stopRequested = 0;
void onStop(int) { stopRequested = 1; }

std::string findOpenvpn() {
    if (const char* forced = getenv("OPENVPNSERV_OPENVPN"))
        return access(forced, X_OK) == 0 ? forced : std::string();
    std::string dirs = getenv("PATH") ? getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/local/sbin:/usr/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/openvpn";
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// A config whose auth-user-pass names no file makes openvpn ask on a
// terminal, which a service has not.
bool asksForCredentials(const std::string& config) {
    FILE* f = fopen(config.c_str(), "r");
    if (!f) return false;
    char line[4096];
    bool asks = false;
    while (fgets(line, sizeof line, f)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                                 text.back() == '\t'))
            text.pop_back();
        size_t lead = 0;
        while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t')) ++lead;
        if (text.compare(lead, std::string::npos, "auth-user-pass") == 0) asks = true;
    }
    fclose(f);
    return asks;
}

// What an operator needs to know about a line of openvpn's output.
void explain(const QByteArray& line) {
    if (line.contains("AUTH_FAILED,Data channel cipher negotiation failed"))
        logText(
            QStringLiteral("服务器拒绝连接：数据通道加密方式协商失败（服务器不接受所选的加密方式）"
                           "，请检查加密方式设置。"));
    else if (line.contains("AUTH: Received control message: AUTH_FAILED"))
        logText(QStringLiteral("服务器拒绝登录：帐号或密码错误。"));
    else if ((line.contains("TUNSETIFF") || line.contains("Cannot open TUN/TAP")) &&
             (line.contains("Operation not permitted") || line.contains("Permission denied") ||
              line.contains("errno=1)")))
        logText(
            QStringLiteral("没有创建虚拟网卡的权限：VPN服务需要以 root 身份运行，或给 openvpn 授予 "
                           "CAP_NET_ADMIN 能力。"));
    else if (line.contains("Initialization Sequence Completed"))
        logText(QStringLiteral("VPN连接成功。"));
}

int runService(int readyFd) {
    signal(SIGTERM, onStop);
    signal(SIGINT, onStop);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    const std::string pidFile = runDir() + "/openvpnserv.pid";
    const std::string childFile = runDir() + "/openvpn.pid";
    writePid(pidFile, getpid());
    const std::string openvpn = findOpenvpn();
    openLog(
        "openvpnserv: VPN service started, pid " + std::to_string(getpid()),
        "openvpnserv: install directory " + installDir,
        "openvpnserv: engine " + (openvpn.empty() ? std::string("openvpn (not found)") : openvpn));
    // The starter waits for this: the service runs and its log is open.
    if (readyFd >= 0) close(readyFd);
    auto finish = [&](int code) {
        unlink(childFile.c_str());
        unlink(pidFile.c_str());
        if (logFd >= 0) close(logFd);
        return code;
    };
    const std::string config = path("/config.ovpn");
    if (access(config.c_str(), R_OK) != 0) {
        logText(QStringLiteral("找不到配置文件 %1，VPN未启动。请先在“参数设置”中保存参数。")
                    .arg(QString::fromStdString(config)));
        return finish(1);
    }
    if (openvpn.empty()) {
        logText(QStringLiteral(
            "找不到 openvpn 程序，VPN未启动。请安装 openvpn（apt-get install openvpn）。"));
        return finish(1);
    }
    if (asksForCredentials(config)) {
        logText(QStringLiteral(
            "此配置使用动态口令（auth-user-pass "
            "没有指定文件），需要在连接时输入帐号和口令；后台服务无法询问，VPN未启动。"));
        return finish(1);
    }

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        logText(
            QStringLiteral("无法启动 openvpn：%1").arg(QString::fromLocal8Bit(strerror(errno))));
        return finish(1);
    }
    const pid_t child = fork();
    if (child == 0) {
        // openvpn ends with its service, even when the service is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        if (chdir(installDir.c_str()) != 0) _exit(127);
        // Options go on the command line, never into the operator's file.
        execl(openvpn.c_str(), "openvpn", "--cd", installDir.c_str(), "--config", "config.ovpn",
              "--suppress-timestamps", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    if (child < 0) {
        close(pipeFds[0]);
        logText(
            QStringLiteral("无法启动 openvpn：%1").arg(QString::fromLocal8Bit(strerror(errno))));
        return finish(1);
    }
    writePid(childFile, child);

    QByteArray pending;
    bool forwarded = false;
    timespec forwardedAt{};
    char buffer[8192];
    for (;;) {
        if (stopRequested && !forwarded) {
            logText(QStringLiteral("正在停止VPN服务..."));
            kill(child, SIGTERM);
            forwarded = true;
            clock_gettime(CLOCK_MONOTONIC, &forwardedAt);
        }
        if (forwarded) {
            // An engine that does not end on request is ended by force.
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if ((now.tv_sec - forwardedAt.tv_sec) * 1000 > kStopBoundMs / 2) kill(child, SIGKILL);
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        const int ready = poll(&p, 1, 200);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // openvpn closed its output: it has ended
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            while (line.endsWith('\r')) line.chop(1);
            logBytes(line);
            explain(line);
        }
        // A very long line without an end is written in pieces.
        if (pending.size() > (1 << 20)) {
            logBytes(pending);
            pending.clear();
        }
    }
    close(pipeFds[0]);
    if (!pending.isEmpty()) logBytes(pending);
    int status = 0;
    // Bounded: openvpn has closed its output, so it ends at once; if not, it is killed.
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; waited += 100) {
        if (waited >= kStopBoundMs) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        sleepMs(100);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && !forwarded)
        logText(QStringLiteral("无法运行 openvpn。"));
    logText(forwarded ? QStringLiteral("VPN服务已停止。")
                      : QStringLiteral("openvpn 已退出（退出码 %1），VPN服务结束。")
                            .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    return finish(0);
}

// ---- the commands ----------------------------------------------------------------

// An openvpn whose service died without stopping it.
void endStrayEngine() {
    const std::string file = runDir() + "/openvpn.pid";
    const pid_t child = readPid(file);
    if (child > 0 && alive(child) && commOf(child).find("openvpn") != std::string::npos) {
        kill(child, SIGTERM);
        for (int waited = 0; alive(child) && waited < 3000; waited += 50) sleepMs(50);
        if (alive(child)) kill(child, SIGKILL);
    }
    unlink(file.c_str());
}

int startService() {
    const int lock = lockRun();
    if (runningService()) return 0;
    endStrayEngine();
    const std::string self = selfPath();
    int ready[2];
    if (pipe(ready) != 0) return 1;
    fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    const pid_t first = fork();
    if (first == 0) {
        setsid();
        if (fork() != 0) _exit(0);
        if (chdir(installDir.c_str()) != 0) _exit(1);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        if (lock >= 0) close(lock);
        const std::string fd = std::to_string(ready[1]);
        execl(self.c_str(), kName, "-service", fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    if (first > 0) waitpid(first, nullptr, 0);
    // The service closes its end once it runs and its log is open (or it has
    // ended already): either way the start is over.
    pollfd p{ready[0], POLLIN, 0};
    char byte;
    for (int waited = 0; waited < kStartBoundMs; waited += 100) {
        const int got = poll(&p, 1, 100);
        if (got > 0 && read(ready[0], &byte, 1) <= 0) break;
    }
    close(ready[0]);
    return 0;
}

int stopService() {
    const int lock = lockRun();
    (void)lock;
    const pid_t service = runningService();
    if (service) kill(service, SIGTERM);
    for (int waited = 0; service && alive(service) && waited < kStopBoundMs; waited += 50)
        sleepMs(50);
    if (service && alive(service)) kill(service, SIGKILL);
    endStrayEngine();
    if (!service) unlink((runDir() + "/openvpnserv.pid").c_str());
    return 0;
}

bool systemdRuns() { return access("/run/systemd/system", F_OK) == 0; }

int systemctl(std::vector<std::string> args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("systemctl"));
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("systemctl", argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string unitPath() {
    const char* root = getenv("OPENVPNSERV_UNIT_DIR");
    return std::string(root ? root : "/etc/systemd/system") + "/" + kUnit;
}

int installService() {
    if (!systemdRuns() && !getenv("OPENVPNSERV_UNIT_DIR")) {
        printf(
            "openvpnserv: no service manager here; the service runs when the console starts it\n");
        return 0;
    }
    const std::string self = selfPath();
    FILE* f = fopen(unitPath().c_str(), "w");
    if (!f) {
        fprintf(stderr, "openvpnserv: cannot write %s: %s\n", unitPath().c_str(), strerror(errno));
        return 1;
    }
    fprintf(f,
            "[Unit]\nDescription=VPN engine service (openvpnserv)\nAfter=network-online.target\n\n"
            "[Service]\nType=forking\nWorkingDirectory=%s\nExecStart=%s -start\nExecStop=%s -stop\n"
            "PIDFile=%s/run/openvpnserv.pid\n\n[Install]\nWantedBy=multi-user.target\n",
            installDir.c_str(), self.c_str(), self.c_str(), installDir.c_str());
    fclose(f);
    if (systemdRuns()) systemctl({"daemon-reload"});
    printf("openvpnserv: registered %s\n", unitPath().c_str());
    return 0;
}

int removeService() {
    stopService();
    if (access(unitPath().c_str(), F_OK) == 0) {
        if (systemdRuns()) systemctl({"disable", kUnit});
        unlink(unitPath().c_str());
        if (systemdRuns()) systemctl({"daemon-reload"});
        printf("openvpnserv: unregistered %s\n", unitPath().c_str());
    }
    return 0;
}

int setStartup(const std::string& mode) {
    if (mode != "auto" && mode != "demand") {
        fprintf(stderr, "openvpnserv: -startup takes auto or demand\n");
        return 2;
    }
    if (!systemdRuns()) {
        printf("openvpnserv: no service manager here; start type %s noted only\n", mode.c_str());
        return 0;
    }
    if (access(unitPath().c_str(), F_OK) != 0) installService();
    return systemctl({mode == "auto" ? "enable" : "disable", kUnit});
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = selfPath();
    // The install directory is the folder above bin/.
    std::string dir = self.substr(0, self.rfind('/'));
    installDir = dir.substr(0, dir.rfind('/'));
    if (installDir.empty()) installDir = "/";
    const std::string command = argc > 1 ? argv[1] : "";
    // Installed by the package and systemd runs: its unit is the service.
    if (const int code =
            systemd_bus::runPackageCommand(installDir, command, argc > 2 ? argv[2] : "");
        code >= 0)
        return code;
    if (command == "-start") return startService();
    if (command == "-service") return runService(argc > 2 ? atoi(argv[2]) : -1);
    if (command == "-stop") return stopService();
    if (command == "-install") return installService();
    if (command == "-remove") return removeService();
    if (command == "-startup" && argc > 2) return setStartup(argv[2]);
    fprintf(stderr,
            "usage: openvpnserv -start | -stop | -install | -remove | -startup auto|demand\n");
    return 2;
}
