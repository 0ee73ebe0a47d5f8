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
//
// run/ below the install directory belongs to the service alone (0700; root
// and the deliverable's group, 0750, where that group exists): pid files, the
// checked copy of config.ovpn that openvpn reads, and openvpn's management
// socket run/management.sock, where the console answers a dynamic password.
// run/ may be a link (the package links /opt/<d>/run to /run/<d>) when the
// link, the folder holding it and its target belong to the service's user
// and nobody else can write them.
// config.ovpn is refused when it would make openvpn run a program or write
// outside the install directory (config_check.h); as root, also when it, or
// a file openvpn would read for it, resolves outside the install directory
// and the package's state folder /var/lib/<d>.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "config_check.h"
#include "platform/posix_file.h"
#include "systemd_bus.h"
#include "tunnel_dns_apply.h"

namespace {

constexpr const char* kName = "openvpnserv";
constexpr const char* kUnit = "openvpnservice.service";
constexpr int kStartBoundMs = 10000;
constexpr int kStopBoundMs = 8000;
// How long a process killed with SIGKILL may take to disappear.
constexpr int kKillBoundMs = 3000;
// Output still arriving from what openvpn left behind after it ended.
constexpr int kDrainMs = 1000;
constexpr int kPasswordWaitSeconds = 300;
constexpr long kConfigLimit = 1 << 20;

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
    logFd = open(path("/log/config.log").c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (logFd < 0) return false;
    writeRaw(gbk(QString::fromStdString(first)) + "\r\n");
    writeRaw(gbk(QString::fromStdString(second)) + "\r\n");
    writeRaw(gbk(QString::fromStdString(third)) + "\r\n");
    return true;
}

// ---- run/: pid files, the lock, the socket --------------------------------------

std::string runDir() { return path("/run"); }
std::string socketPath() { return runDir() + "/management.sock"; }
// What the up hook applied of the server's name servers and domains.
std::string dnsRecordPath() { return runDir() + "/dns.txt"; }

pid_t readPid(const std::string& file) {
    FILE* f = fopen(file.c_str(), "r");
    if (!f) return 0;
    long pid = 0;
    if (fscanf(f, "%ld", &pid) != 1 || pid <= 0 || pid > 1L << 22) pid = 0;
    fclose(f);
    return static_cast<pid_t>(pid);
}

bool writePid(const std::string& file, pid_t pid) {
    const std::string temp = file + ".new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    const std::string text = std::to_string(pid) + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (close(fd) != 0 || !written || rename(temp.c_str(), file.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

std::string procText(pid_t pid, const char* what) {
    char file[64];
    snprintf(file, sizeof file, "/proc/%ld/%s", static_cast<long>(pid), what);
    FILE* f = fopen(file, "r");
    if (!f) return {};
    char buffer[4096];
    const size_t n = fread(buffer, 1, sizeof buffer, f);
    fclose(f);
    return std::string(buffer, n);
}

std::string commOf(pid_t pid) {
    std::string text = procText(pid, "comm");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// State and parent from /proc/PID/stat; the name may hold blanks and ')'.
bool statOf(pid_t pid, char* state, pid_t* parent) {
    const std::string text = procText(pid, "stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size()) return false;
    *state = text[close + 2];
    *parent = static_cast<pid_t>(atol(text.c_str() + close + 4));
    return true;
}

bool alive(pid_t pid) {
    char state = 0;
    pid_t parent = 0;
    return pid > 0 && statOf(pid, &state, &parent) && state != 'Z' && state != 'X';
}

std::string exeOf(pid_t pid) {
    char file[64];
    snprintf(file, sizeof file, "/proc/%ld/exe", static_cast<long>(pid));
    char buffer[4096];
    const ssize_t n = readlink(file, buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// A process of this very wrapper file run with "-service", also after the
// file was replaced under it.
bool runsServiceMode(pid_t pid, const std::string& self) {
    const std::string args = procText(pid, "cmdline");
    const size_t first = args.find('\0');
    if (first == std::string::npos || args.compare(first + 1, 9, std::string("-service\0", 9)) != 0)
        return false;
    const std::string exe = exeOf(pid);
    if (exe.empty()) return commOf(pid) == kName;  // not ours to look at: its name decides
    return exe == self || exe == self + " (deleted)";
}

// A service of this wrapper file. The engine's process is a copy of its
// service until it runs openvpn: it renames itself at once, and its parent
// tells it apart for the moment before that.
bool isOurService(pid_t pid, const std::string& self) {
    char state = 0;
    pid_t parent = 0;
    if (pid <= 0 || pid == getpid() || !statOf(pid, &state, &parent) || state == 'Z' ||
        state == 'X' || commOf(pid) != kName || !runsServiceMode(pid, self))
        return false;
    return parent <= 1 || !runsServiceMode(parent, self);
}

std::vector<pid_t> allPids() {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (pid > 0 && end && *end == 0) pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return pids;
}

// The running service's pid; a pid file left by a crashed service is removed.
pid_t runningService() {
    const std::string file = runDir() + "/openvpnserv.pid";
    const std::string self = selfPath();
    const pid_t pid = readPid(file);
    if (isOurService(pid, self)) return pid;
    unlink(file.c_str());
    for (const pid_t other : allPids())
        if (isOurService(other, self)) return other;
    return 0;
}

bool othersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// An empty result when run/ is no link, or a link nobody but the service's
// user could have made or can redirect: the link, the install directory that
// holds it, the folder it leads to and that folder's parent belong to the
// service's user (or root), and none of them is writable by anyone else
// (the parent may be sticky instead).
std::string runLinkProblem() {
    const std::string dir = runDir();
    struct stat link {};
    if (lstat(dir.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return {};
    auto owned = [](const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; };
    struct stat holder {};
    if (!owned(link) || stat(installDir.c_str(), &holder) != 0 || !owned(holder) ||
        othersMayWrite(holder))
        return dir + ": a link that others could have made or could change";
    char buffer[PATH_MAX];
    if (!realpath(dir.c_str(), buffer)) return dir + ": " + strerror(errno);
    const std::string target = buffer;
    struct stat folder {};
    struct stat parent {};
    const std::string above = target.substr(0, std::max<size_t>(target.rfind('/'), 1));
    if (stat(target.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return dir + ": leads to " + target + ", which is no folder";
    if (folder.st_uid != geteuid() || othersMayWrite(folder) || stat(above.c_str(), &parent) != 0 ||
        !owned(parent) || (othersMayWrite(parent) && !(parent.st_mode & S_ISVTX)))
        return dir + ": leads to " + target + ", which others own or can write";
    return {};
}

// Serializes -start, -stop and -remove of one install directory.
int lockRun() {
    if (const std::string problem = runLinkProblem(); !problem.empty()) {
        fprintf(stderr, "openvpnserv: %s\n", problem.c_str());
        errno = EPERM;
        return -1;
    }
    mkdir(runDir().c_str(), 0700);
    const int fd = open((runDir() + "/openvpnserv.lock").c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
    return fd;
}

// The group named like the deliverable (the install directory's name), if
// the system has one.
gid_t deliverableGroup() {
    const std::string name = installDir.substr(installDir.rfind('/') + 1);
    const group* g = name.empty() ? nullptr : getgrnam(name.c_str());
    return g ? g->gr_gid : static_cast<gid_t>(-1);
}

// run/ reachable by the service's user only, and by the deliverable's group
// when the service runs as root. An empty result means it is ready.
std::string prepareRunDir() {
    const std::string dir = runDir();
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir + ": " + strerror(errno);
    if (const std::string problem = runLinkProblem(); !problem.empty()) return problem;
    struct stat link {};
    const bool linked = lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    const int fd =
        open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (linked ? 0 : O_NOFOLLOW));
    if (fd < 0) return dir + ": " + strerror(errno);
    struct stat st {};
    const gid_t group = geteuid() == 0 ? deliverableGroup() : static_cast<gid_t>(-1);
    std::string problem;
    if (fstat(fd, &st) != 0)
        problem = dir + ": " + strerror(errno);
    else if ((st.st_uid != geteuid() || (group != static_cast<gid_t>(-1) && st.st_gid != group)) &&
             fchown(fd, geteuid(), group) != 0)
        problem = dir + ": " + strerror(errno);
    else if (fchmod(fd, group != static_cast<gid_t>(-1) ? 0750 : 0700) != 0)
        problem = dir + ": " + strerror(errno);
    close(fd);
    return problem;
}

// ---- config.ovpn ----------------------------------------------------------------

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

int passwordWaitSeconds() {
    const char* text = getenv("OPENVPNSERV_PASSWORD_WAIT_SECONDS");
    const long seconds = text ? atol(text) : 0;
    return seconds > 0 && seconds <= 86400 ? static_cast<int>(seconds) : kPasswordWaitSeconds;
}

// Whether the path can stand in double quotes as a program's, for openvpn's
// script options and a unit file's ExecStart=: neither knows an escape for
// a quote or a backslash, and a control character ends or breaks the line.
bool hookCanName(const std::string& value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') return false;
    }
    return !value.empty();
}

// openvpn's options after the operator's file: its management interface on
// a Unix socket in run/, for the console alone. openvpn makes the socket
// 0777 whatever the umask; as root, run/ (0750, root and the deliverable's
// group) decides who reaches it. --management-client-group is no use there:
// openvpn compares it with the client's primary group only, and operators are
// members of the deliverable's group besides their own.
std::vector<std::string> openvpnArguments(bool dynamicPassword) {
    std::vector<std::string> args{"openvpn",
                                  "--cd",
                                  installDir,
                                  "--config",
                                  "run/config.ovpn",
                                  "--suppress-timestamps",
                                  "--management",
                                  socketPath(),
                                  "unix"};
    if (geteuid() == 0) {
    } else if (const passwd* user = getpwuid(geteuid())) {
        args.push_back("--management-client-user");
        args.push_back(user->pw_name);
    }
    if (dynamicPassword) {
        args.push_back("--management-query-passwords");
        // A wrong one-time password is asked for again, through the socket,
        // instead of ending the engine.
        args.push_back("--auth-retry");
        args.push_back("interact");
    }
    // The server's name servers and domains reach the tunnel's interface
    // through this wrapper's own hook, which openvpn runs after it has set
    // the interface up and after it has closed it. openvpn splits the
    // command at blanks and takes quotes: a path it could not be given is
    // left out, and the log says so.
    if (const std::string self = selfPath(); hookCanName(self)) {
        const std::string hook = '"' + self + "\" -dns";
        for (const char* option :
             {"--script-security", "2", "--up", hook.c_str(), "--down", hook.c_str()})
            args.push_back(option);
    }
    return args;
}

// Whether openvpn holds a socket other than a Unix one (its link to the
// server) or the tun device: it has gone past asking for the password.
bool engineBeyondPassword(pid_t engine) {
    std::set<std::string> unixInodes;
    {
        char file[64];
        snprintf(file, sizeof file, "/proc/%ld/net/unix", static_cast<long>(engine));
        FILE* f = fopen(file, "r");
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
bool engineWaitsForPassword(pid_t engine) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return !engineBeyondPassword(engine);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string file = socketPath();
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

// The package's state folder, where operators keep config.ovpn, pwd.txt and
// ca.crt (/opt/<d>/config.ovpn and the others link there).
std::string stateDir() { return "/var/lib/" + installDir.substr(installDir.rfind('/') + 1); }

// As root: every file openvpn would read for the operator resolves inside
// the install directory or the state folder and is a regular file (a folder
// for the directives that name one). Otherwise says which and returns false.
bool filesStayInside(const std::vector<wrapper::FileReference>& files) {
    if (geteuid() != 0) return true;
    const std::vector<std::string> roots{installDir, stateDir()};
    for (const wrapper::FileReference& file : files) {
        const std::string named = file.path.toStdString();
        const std::string full = named.rfind('/', 0) == 0 ? named : installDir + "/" + named;
        std::string real;
        const wrapper::FileProblem problem =
            wrapper::checkReadable(full, roots, file.folder, &real);
        if (problem == wrapper::FileProblem::None) continue;
        const QString where = file.line > 0 ? QStringLiteral("配置文件第%1行的指令“%2”所指的")
                                                  .arg(file.line)
                                                  .arg(QString::fromUtf8(file.directive.left(64)))
                                            : QString();
        const QString what = file.folder ? QStringLiteral("文件夹") : QStringLiteral("文件");
        if (problem == wrapper::FileProblem::Outside)
            logText(QStringLiteral("%1%2 %3 实际位于安装目录和 %4 以外（%5），以 root "
                                   "身份运行的VPN服务不读取它，VPN未启动。")
                        .arg(where, what, QString::fromStdString(full),
                             QString::fromStdString(stateDir()), QString::fromStdString(real)));
        else
            logText(QStringLiteral("%1%2 %3 不是普通%2（或是无法解析的链接），VPN未启动。")
                        .arg(where, what, QString::fromStdString(full)));
        return false;
    }
    return true;
}

// Tells the starter how the start went: "OK", or why the service cannot run.
void report(int readyFd, const std::string& text) {
    if (readyFd < 0) return;
    const ssize_t ignored = write(readyFd, text.data(), text.size());
    (void)ignored;
    close(readyFd);
}

int runService(int readyFd) {
    signal(SIGTERM, onStop);
    signal(SIGINT, onStop);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    const std::string pidFile = runDir() + "/openvpnserv.pid";
    const std::string childFile = runDir() + "/openvpn.pid";
    // Nothing starts that -stop could not find: the service's own files first.
    if (const std::string problem = prepareRunDir(); !problem.empty()) {
        report(readyFd, "cannot prepare " + problem);
        return 1;
    }
    if (!writePid(pidFile, getpid())) {
        report(readyFd, "cannot write " + pidFile + ": " + strerror(errno));
        return 1;
    }
    const std::string openvpn = findOpenvpn();
    if (!openLog("openvpnserv: VPN service started, pid " + std::to_string(getpid()),
                 "openvpnserv: install directory " + installDir,
                 "openvpnserv: engine " +
                     (openvpn.empty() ? std::string("openvpn (not found)") : openvpn))) {
        const int error = errno;
        unlink(pidFile.c_str());
        report(readyFd, "cannot write " + path("/log/config.log") + ": " + strerror(error));
        return 1;
    }
    // The starter waits for this: the service runs and its log is open.
    report(readyFd, "OK");
    auto finish = [&](int code) {
        unlink(childFile.c_str());
        unlink(pidFile.c_str());
        if (logFd >= 0) close(logFd);
        return code;
    };
    const std::string config = path("/config.ovpn");
    // The operator's own files first: config.ovpn is read right below.
    if (!filesStayInside({{0, "config.ovpn", "config.ovpn", false},
                          {0, "pwd.txt", "pwd.txt", false},
                          {0, "ca.crt", "ca.crt", false}}))
        return finish(1);
    if (access(config.c_str(), F_OK) != 0) {
        logText(QStringLiteral("找不到配置文件 %1，VPN未启动。请先在“参数设置”中保存参数。")
                    .arg(QString::fromStdString(config)));
        return finish(1);
    }
    const std::optional<QByteArray> configBytes = platform::readRegularFile(config, kConfigLimit);
    if (!configBytes) {
        logText(
            QStringLiteral("无法读取配置文件 %1，VPN未启动。").arg(QString::fromStdString(config)));
        return finish(1);
    }
    const QByteArray& bytes = *configBytes;
    if (bytes.size() > kConfigLimit) {
        logText(QStringLiteral("配置文件超过1MB，VPN服务拒绝启动。"));
        return finish(1);
    }
    const wrapper::ConfigVerdict verdict = wrapper::checkConfig(bytes);
    if (!verdict.allowed) {
        logText(QStringLiteral("配置文件第%1行的指令“%2”会运行外部程序或写入安装目录以外的文件，"
                               "VPN服务拒绝启动。")
                    .arg(verdict.line)
                    .arg(QString::fromUtf8(verdict.directive.left(64))));
        return finish(1);
    }
    if (!filesStayInside({verdict.files.begin(), verdict.files.end()})) return finish(1);
    if (openvpn.empty()) {
        logText(QStringLiteral(
            "找不到 openvpn 程序，VPN未启动。请安装 openvpn（apt-get install openvpn）。"));
        return finish(1);
    }
    const std::string socket = socketPath();
    if (socket.size() >= sizeof(sockaddr_un::sun_path)) {
        logText(QStringLiteral("安装目录的路径太长，无法建立管理接口 %1，VPN未启动。")
                    .arg(QString::fromStdString(socket)));
        return finish(1);
    }
    unlink(socket.c_str());  // a socket left by an engine that was killed
    // Name servers an engine applied before its service was killed.
    wrapper::dns::revert(dnsRecordPath(), {}, logText);
    if (!hookCanName(selfPath()))
        logText(QStringLiteral(
                    "程序路径 %1 含有 openvpn 无法传递的字符，服务器推送的DNS设置不会被应用。")
                    .arg(QString::fromStdString(selfPath())));
    // openvpn reads the checked bytes: the operator's file may change after
    // the check, this copy in run/ cannot.
    if (!platform::writeFileAtomically(runDir() + "/config.ovpn", bytes, 0600)) {
        logText(QStringLiteral("无法写入 %1：%2，VPN未启动。")
                    .arg(QString::fromStdString(runDir() + "/config.ovpn"),
                         QString::fromLocal8Bit(strerror(errno))));
        return finish(1);
    }
    if (verdict.asksForPassword)
        logText(QStringLiteral("此配置使用动态口令：等待控制台通过管理接口 %1 提供帐号和口令。")
                    .arg(QString::fromStdString(socket)));

    std::vector<std::string> args = openvpnArguments(verdict.asksForPassword);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    int goFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        logText(
            QStringLiteral("无法启动 openvpn：%1").arg(QString::fromLocal8Bit(strerror(errno))));
        return finish(1);
    }
    if (pipe2(goFds, O_CLOEXEC) != 0) {
        logText(
            QStringLiteral("无法启动 openvpn：%1").arg(QString::fromLocal8Bit(strerror(errno))));
        close(pipeFds[0]);
        close(pipeFds[1]);
        return finish(1);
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
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // Runs only once its pid is on file, so -stop always finds it.
        char go = 0;
        close(goFds[1]);
        if (read(goFds[0], &go, 1) != 1) _exit(126);
        if (chdir(installDir.c_str()) != 0) _exit(127);
        // Options go on the command line, never into the operator's file.
        execv(openvpn.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    close(goFds[0]);
    if (child < 0) {
        close(pipeFds[0]);
        close(goFds[1]);
        logText(
            QStringLiteral("无法启动 openvpn：%1").arg(QString::fromLocal8Bit(strerror(errno))));
        return finish(1);
    }
    if (!writePid(childFile, child)) {
        const int error = errno;
        close(goFds[1]);  // the child ends without running openvpn
        waitpid(child, nullptr, 0);
        close(pipeFds[0]);
        logText(
            QStringLiteral("无法写入 %1：%2，VPN未启动。")
                .arg(QString::fromStdString(childFile), QString::fromLocal8Bit(strerror(error))));
        return finish(1);
    }
    const char go = 1;
    if (write(goFds[1], &go, 1) != 1) {
    }
    close(goFds[1]);

    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    const int waitSeconds = passwordWaitSeconds();
    bool awaitingPassword = verdict.asksForPassword;
    const long long passwordDeadline = now() + waitSeconds * 1000LL;
    bool passwordTimedOut = false;
    QByteArray pending;
    bool forwarded = false;
    long long forwardedAt = 0;
    int status = 0;
    bool reaped = false;
    long long reapedAt = 0;
    char buffer[8192];
    for (;;) {
        if (awaitingPassword && !forwarded && now() >= passwordDeadline) {
            awaitingPassword = false;
            if (engineWaitsForPassword(child)) {
                const QString span = waitSeconds % 60 == 0
                                         ? QStringLiteral("%1分钟").arg(waitSeconds / 60)
                                         : QStringLiteral("%1秒").arg(waitSeconds);
                logText(QStringLiteral("等待动态口令超时（%1内没有控制台应答），VPN服务结束。")
                            .arg(span));
                passwordTimedOut = true;
                kill(child, SIGTERM);
                forwarded = true;
                forwardedAt = now();
            }
        }
        if (stopRequested && !forwarded) {
            logText(QStringLiteral("正在停止VPN服务..."));
            kill(child, SIGTERM);
            forwarded = true;
            forwardedAt = now();
        }
        // An engine that does not end on request is ended by force, with
        // whatever it started.
        if (forwarded && now() - forwardedAt > kStopBoundMs / 2) {
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
        }
        // Something openvpn left behind may hold its output open: once
        // openvpn has ended, what still comes is read for a moment only.
        if (!reaped && waitpid(child, &status, WNOHANG) == child) {
            reaped = true;
            reapedAt = now();
            kill(-child, SIGKILL);
        }
        if (reaped && now() - reapedAt > kDrainMs) break;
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
            if (line.contains("Initialization Sequence Completed") ||
                line.contains("AUTH: Received control message"))
                awaitingPassword = false;
        }
        // A very long line without an end is written in pieces.
        if (pending.size() > (1 << 20)) {
            logBytes(pending);
            pending.clear();
        }
    }
    close(pipeFds[0]);
    if (!pending.isEmpty()) logBytes(pending);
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
    // An engine that ended without its down hook (killed, or no longer
    // allowed to run it) leaves its name servers behind: they go now.
    wrapper::dns::revert(dnsRecordPath(), {}, logText);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && !forwarded)
        logText(QStringLiteral("无法运行 openvpn。"));
    if (!passwordTimedOut)
        logText(forwarded ? QStringLiteral("VPN服务已停止。")
                          : QStringLiteral("openvpn 已退出（退出码 %1），VPN服务结束。")
                                .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    return finish(0);
}

// ---- the commands ----------------------------------------------------------------

bool anyAlive(const std::vector<pid_t>& pids) {
    return std::any_of(pids.begin(), pids.end(), [](pid_t pid) { return alive(pid); });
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
// without stopping it.
pid_t engineOnFile() {
    const pid_t pid = readPid(runDir() + "/openvpn.pid");
    return pid > 0 && alive(pid) && commOf(pid).find("openvpn") != std::string::npos ? pid : 0;
}

// Every service of this wrapper file and every engine they run, found by the
// pid files and through /proc, so that an engine can be stopped even when the
// pid files are gone. Returns once they are gone.
void endServicesAndEngines() {
    const std::string self = selfPath();
    std::set<pid_t> services;
    const pid_t onFile = readPid(runDir() + "/openvpnserv.pid");
    if (isOurService(onFile, self)) services.insert(onFile);
    const std::vector<pid_t> pids = allPids();
    for (const pid_t pid : pids)
        if (isOurService(pid, self)) services.insert(pid);
    std::set<pid_t> engines;
    for (const pid_t pid : pids) {
        char state = 0;
        pid_t parent = 0;
        if (services.count(pid) == 0 && statOf(pid, &state, &parent) && services.count(parent))
            engines.insert(pid);
    }
    if (const pid_t stray = engineOnFile()) engines.insert(stray);
    // A service stops its engine itself; one that had to be killed left its
    // engine's pid on file.
    endProcesses({services.begin(), services.end()}, kStopBoundMs);
    if (const pid_t stray = engineOnFile()) engines.insert(stray);
    std::vector<pid_t> left;
    for (const pid_t pid : engines)
        if (alive(pid)) left.push_back(pid);
    if (!left.empty()) endProcesses(left, 3000, true);
    unlink((runDir() + "/openvpn.pid").c_str());
    unlink((runDir() + "/openvpnserv.pid").c_str());
}

// An openvpn whose service died without stopping it.
void endStrayEngine() {
    if (const pid_t child = engineOnFile()) endProcesses({child}, 3000, true);
    unlink((runDir() + "/openvpn.pid").c_str());
}

int startService() {
    const int lock = lockRun();
    if (lock < 0) {
        fprintf(stderr, "openvpnserv: cannot write %s: %s; the service does not start\n",
                runDir().c_str(), strerror(errno));
        return 1;
    }
    if (runningService()) return 0;
    endStrayEngine();
    const std::string self = selfPath();
    int ready[2];
    if (pipe(ready) != 0) return 1;
    fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    // One fork: the starter knows its service and ends it when the start
    // fails, so that no service runs that -start did not report.
    const pid_t service = fork();
    if (service == 0) {
        setsid();
        if (chdir(installDir.c_str()) != 0) _exit(1);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        close(lock);
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execl(self.c_str(), kName, "-service", fd.c_str(), static_cast<char*>(nullptr));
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
    // Too slow to answer, or said why it cannot run: nothing of it is left.
    endProcesses({service}, 2000);
    waitpid(service, nullptr, WNOHANG);
    for (char& c : answer)
        if (c == '\n' || c == '\r') c = ' ';
    fprintf(stderr, "openvpnserv: %s; the service does not start\n",
            answer.empty() ? "the service ended before it ran" : answer.c_str());
    return 1;
}

int stopService() {
    const int lock = lockRun();
    endServicesAndEngines();
    if (lock >= 0) close(lock);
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

// A path in a unit file's setting that takes one path (WorkingDirectory=,
// PIDFile=): '%' starts a specifier, so it is doubled; nothing is unquoted.
std::string unitPathSetting(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// The program of ExecStart=/ExecStop=: in double quotes for its blanks, '%'
// doubled. systemd expands no variable there and takes no '"' or '\\' in a
// program's name at all.
std::string unitProgram(const std::string& value) { return '"' + unitPathSetting(value) + '"'; }

// Whether a unit file can name the path at all: besides what a quoted
// program may not hold, its one-path settings know no escapes, and trailing
// blanks change them.
bool unitCanName(const std::string& value) { return hookCanName(value) && value.back() != ' '; }

int installService() {
    if (!systemdRuns() && !getenv("OPENVPNSERV_UNIT_DIR")) {
        printf(
            "openvpnserv: no service manager here; the service runs when the console starts it\n");
        return 0;
    }
    const std::string self = selfPath();
    if (!unitCanName(self)) {
        fprintf(stderr, "openvpnserv: a service unit cannot name %s\n", self.c_str());
        return 1;
    }
    const std::string unit =
        "[Unit]\nDescription=VPN engine service (openvpnserv)\nAfter=network-online.target\n\n"
        "[Service]\nType=forking\nWorkingDirectory=" +
        unitPathSetting(installDir) + "\nExecStart=" + unitProgram(self) +
        " -start\nExecStop=" + unitProgram(self) +
        " -stop\nPIDFile=" + unitPathSetting(installDir + "/run/openvpnserv.pid") +
        "\n\n[Install]\nWantedBy=multi-user.target\n";
    if (!platform::writeFileAtomically(unitPath(), QByteArray::fromStdString(unit), 0644)) {
        fprintf(stderr, "openvpnserv: cannot write %s: %s\n", unitPath().c_str(), strerror(errno));
        return 1;
    }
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
    // openvpn's up and down hook, run by the engine.
    if (command == "-dns") return wrapper::dns::runHook(dnsRecordPath());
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
