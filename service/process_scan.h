// The service's view of /proc: its own processes, found by program file,
// arguments and start time, never by a pid file alone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace service::proc {

// /proc/PID/<what>, at most 4 KiB; empty when it cannot be read.
std::string text(pid_t pid, const char* what);
std::string comm(pid_t pid);
std::string exe(pid_t pid);

struct Stat {
    char state = 0;
    pid_t parent = 0;
    unsigned long long start = 0;  // clock ticks after boot
};
// From /proc/PID/stat; the name there may hold blanks and ')'.
bool stat(pid_t pid, Stat* out);
bool alive(pid_t pid);
std::vector<pid_t> all();

// A process of the program file `self` run with "-service", also after the
// file was replaced under it; a copy that is about to run openvpn is not.
bool isOurService(pid_t pid, const std::string& self);

// A pid and when the process it names started (clock ticks after boot):
// the pair names one process, so a pid used again by another process is
// not mistaken for it.
struct Record {
    pid_t pid = 0;
    unsigned long long start = 0;
};
// Whether the process the record names still runs: the pid's process
// started within a few seconds of `start`.
bool stillRuns(const Record& record);
// A wall-clock time as clock ticks after boot.
unsigned long long ticksAfterBoot(long long seconds, long nanoseconds);

}  // namespace service::proc
