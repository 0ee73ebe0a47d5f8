#include "run_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix_file.h"

namespace service {

namespace {

bool othersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The group named like the deliverable, if the system has one.
gid_t deliverableGroup(const Paths& paths) {
    const std::string name = paths.deliverable();
    const group* g = name.empty() ? nullptr : getgrnam(name.c_str());
    return g ? g->gr_gid : static_cast<gid_t>(-1);
}

// A folder made if missing, then given its owner and mode through a
// descriptor; `follow` for run/ itself, which may be a checked link.
std::string prepareFolder(const std::string& dir, bool follow, gid_t group, mode_t mode) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir + ": " + strerror(errno);
    const int fd =
        open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return dir + ": " + strerror(errno);
    struct stat st {};
    const bool failed =
        fstat(fd, &st) != 0 ||
        ((st.st_uid != geteuid() || (group != static_cast<gid_t>(-1) && st.st_gid != group)) &&
         fchown(fd, geteuid(), group) != 0) ||
        ((st.st_mode & 07777) != mode && fchmod(fd, mode) != 0);
    std::string problem = failed ? dir + ": " + strerror(errno) : std::string();
    close(fd);
    return problem;
}

}  // namespace

std::string runLinkProblem(const Paths& paths) {
    const std::string dir = paths.runDir();
    struct stat link {};
    if (lstat(dir.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return {};
    auto owned = [](const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; };
    struct stat holder {};
    if (!owned(link) || stat(paths.installDir.c_str(), &holder) != 0 || !owned(holder) ||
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

int lockRun(const Paths& paths) {
    if (const std::string problem = runLinkProblem(paths); !problem.empty()) {
        fprintf(stderr, "openvpnserv: %s\n", problem.c_str());
        errno = EPERM;
        return -1;
    }
    mkdir(paths.runDir().c_str(), 0700);
    const int fd = open((paths.runDir() + "/openvpnserv.lock").c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
    return fd;
}

std::string prepareRunFolder(const Paths& paths) {
    const std::string dir = paths.runDir();
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir + ": " + strerror(errno);
    if (std::string problem = runLinkProblem(paths); !problem.empty()) return problem;
    struct stat link {};
    const bool linked = lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    const gid_t group = geteuid() == 0 ? deliverableGroup(paths) : static_cast<gid_t>(-1);
    if (std::string problem =
            prepareFolder(dir, linked, group, group != static_cast<gid_t>(-1) ? 0750 : 0700);
        !problem.empty())
        return problem;
    // Nobody but the service enters engine/: what openvpn reads is there.
    return prepareFolder(paths.engineFolder(), false, static_cast<gid_t>(-1), 0700);
}

platform::Result<void> writePidFile(const std::string& file, pid_t pid) {
    const std::string text = std::to_string(pid) + '\n';
    return platform::replaceFileWithMode(file, QByteArray::fromStdString(text), 0644);
}

proc::Record readPidFile(const std::string& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    char text[32] = {};
    const bool read =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, text, sizeof text - 1) > 0;
    close(fd);
    char* end = nullptr;
    const long pid = read ? strtol(text, &end, 10) : 0;
    if (pid <= 0 || pid > 1L << 22) return {};
    return {static_cast<pid_t>(pid), proc::ticksAfterBoot(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

}  // namespace service
