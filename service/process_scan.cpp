#include "process_scan.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace service::proc {

namespace {
constexpr const char* kName = "openvpnserv";

// The program file of a process of ours, "-service" its first argument.
bool runsServiceMode(pid_t pid, const std::string& self) {
    const std::string args = text(pid, "cmdline");
    const size_t first = args.find('\0');
    if (first == std::string::npos || args.compare(first + 1, 9, std::string("-service\0", 9)) != 0)
        return false;
    const std::string file = exe(pid);
    if (file.empty()) return comm(pid) == kName;  // not ours to look at: its name decides
    return file == self || file == self + " (deleted)";
}
}  // namespace

std::string text(pid_t pid, const char* what) {
    char file[64];
    snprintf(file, sizeof file, "/proc/%ld/%s", static_cast<long>(pid), what);
    FILE* f = fopen(file, "re");
    if (!f) return {};
    char buffer[4096];
    const size_t n = fread(buffer, 1, sizeof buffer, f);
    fclose(f);
    return std::string(buffer, n);
}

std::string comm(pid_t pid) {
    std::string name = text(pid, "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::string exe(pid_t pid) {
    char file[64];
    snprintf(file, sizeof file, "/proc/%ld/exe", static_cast<long>(pid));
    char buffer[4096];
    const ssize_t n = readlink(file, buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool stat(pid_t pid, Stat* out) {
    if (pid <= 0) return false;
    const std::string line = text(pid, "stat");
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) return false;
    out->state = line[close + 2];
    // Fields after the name: state (3), ppid (4), ... starttime (22).
    const char* p = line.c_str() + close + 4;
    char* end = nullptr;
    out->parent = static_cast<pid_t>(strtol(p, &end, 10));
    for (int field = 4; field < 22 && end && *end; ++field) {
        p = end;
        if (field == 21) {
            out->start = strtoull(p, &end, 10);
            break;
        }
        strtoull(p, &end, 10);
    }
    return true;
}

bool alive(pid_t pid) {
    Stat st;
    return stat(pid, &st) && st.state != 'Z' && st.state != 'X';
}

std::vector<pid_t> all() {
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

bool isOurService(pid_t pid, const std::string& self) {
    Stat st;
    if (pid <= 0 || pid == getpid() || !stat(pid, &st) || st.state == 'Z' || st.state == 'X' ||
        comm(pid) != kName || !runsServiceMode(pid, self))
        return false;
    // The engine's process is a copy of its service until it runs openvpn:
    // it renames itself at once, and its parent tells it apart before that.
    return st.parent <= 1 || !runsServiceMode(st.parent, self);
}

unsigned long long ticksAfterBoot(long long seconds, long nanoseconds) {
    // Now on both clocks: the wall-clock time given is that long before now
    // on the clock that counts from boot (sleep included, as /proc does).
    timespec wall{};
    timespec boot{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const long long agoMs =
        (wall.tv_sec - seconds) * 1000LL + (wall.tv_nsec - nanoseconds) / 1000000;
    const long long bootMs = boot.tv_sec * 1000LL + boot.tv_nsec / 1000000 - agoMs;
    const long hz = sysconf(_SC_CLK_TCK);
    if (bootMs < 0 || hz <= 0) return 0;
    return static_cast<unsigned long long>(bootMs) * static_cast<unsigned long long>(hz) / 1000ULL;
}

bool stillRuns(const Record& record) {
    Stat st;
    if (record.pid <= 0 || !stat(record.pid, &st) || st.state == 'Z' || st.state == 'X')
        return false;
    // A few seconds either way: the file is written right after the fork.
    const unsigned long long slack = 3ULL * static_cast<unsigned long long>(sysconf(_SC_CLK_TCK));
    return st.start + slack >= record.start && st.start <= record.start + slack;
}

}  // namespace service::proc
