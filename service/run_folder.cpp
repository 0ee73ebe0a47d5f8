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
#include "run_mode.h"

namespace service {

namespace {

platform::Error problem(const std::string& dir, const std::string& what) {
    return {platform::Failure::Refused, QString::fromStdString(dir + ": " + what)};
}

platform::Error systemProblem(const std::string& dir) {
    const int error = errno;
    return platform::Error::ofErrno(error, QString::fromStdString(dir + ": " + strerror(error)));
}

bool othersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The group named like the deliverable, if the system has one.
gid_t deliverableGroup(const Paths& paths) {
    const std::string name = paths.deliverable();
    const group* g = name.empty() ? nullptr : getgrnam(name.c_str());
    return g ? g->gr_gid : static_cast<gid_t>(-1);
}

// The group of openvpn's own user, "<deliverable>-tunnel", if the system
// has one.
gid_t tunnelGroup(const Paths& paths) {
    const std::string name = paths.deliverable() + "-tunnel";
    const group* g = getgrnam(name.c_str());
    return g ? g->gr_gid : static_cast<gid_t>(-1);
}

// A folder made if missing, then given its owner and mode through a
// descriptor; `follow` for run/ itself, which may be a checked link. With a
// group it is `grouped` (0750: the group reads) for that group, else 0700. A
// service that is not root cannot give it a group: it keeps the group it
// finds (tmpfiles.d made it so), or the folder is its own alone.
platform::Result<void> prepareFolder(const std::string& dir, bool follow, gid_t group,
                                     mode_t grouped = 0750) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return systemProblem(dir);
    const int fd =
        open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return systemProblem(dir);
    struct stat st {};
    const bool opened = fstat(fd, &st) == 0;
    if (!run_mode::asRoot() && st.st_gid != group) group = static_cast<gid_t>(-1);
    const mode_t mode = group != static_cast<gid_t>(-1) ? grouped : 0700;
    const bool failed = !opened ||
                        ((st.st_uid != run_mode::user() ||
                          (group != static_cast<gid_t>(-1) && st.st_gid != group)) &&
                         fchown(fd, run_mode::user(), group) != 0) ||
                        ((st.st_mode & 07777) != mode && fchmod(fd, mode) != 0);
    platform::Result<void> done =
        failed ? platform::Result<void>(systemProblem(dir)) : platform::Result<void>();
    close(fd);
    return done;
}

}  // namespace

platform::Result<void> checkRunLink(const Paths& paths) {
    const std::string dir = paths.runDir();
    struct stat link {};
    if (lstat(dir.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return {};
    auto owned = [](const struct stat& st) {
        return st.st_uid == run_mode::user() || st.st_uid == 0;
    };
    struct stat holder {};
    if (!owned(link) || stat(paths.installDir.c_str(), &holder) != 0 || !owned(holder) ||
        othersMayWrite(holder))
        return problem(dir, "a link that others could have made or could change");
    char buffer[PATH_MAX];
    if (!realpath(dir.c_str(), buffer)) return systemProblem(dir);
    const std::string target = buffer;
    struct stat folder {};
    struct stat parent {};
    const std::string above = target.substr(0, std::max<size_t>(target.rfind('/'), 1));
    if (stat(target.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return problem(dir, "leads to " + target + ", which is no folder");
    if (folder.st_uid != run_mode::user() || othersMayWrite(folder) ||
        stat(above.c_str(), &parent) != 0 || !owned(parent) ||
        (othersMayWrite(parent) && !(parent.st_mode & S_ISVTX)))
        return problem(dir, "leads to " + target + ", which others own or can write");
    return {};
}

platform::Result<int> lockRun(const Paths& paths) {
    if (auto checked = checkRunLink(paths); !checked) return checked.error();
    mkdir(paths.runDir().c_str(), 0700);
    const std::string file = paths.runDir() + "/openvpnserv.lock";
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return systemProblem(file);
    flock(fd, LOCK_EX);
    return fd;
}

platform::Result<void> prepareRunFolder(const Paths& paths) {
    const std::string dir = paths.runDir();
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return systemProblem(dir);
    if (auto checked = checkRunLink(paths); !checked) return checked;
    struct stat link {};
    const bool linked = lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (auto made = prepareFolder(dir, linked, deliverableGroup(paths)); !made) return made;
    // Nobody but the service and openvpn's own user enters engine/: what
    // openvpn reads is there. openvpn reads and connects there, and writes
    // nothing: the files the service makes there take the folder's group.
    return prepareFolder(paths.engineFolder(), false, tunnelGroup(paths), 02750);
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
