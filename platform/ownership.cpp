/*
 * Finds the status of a file below the install folder by opening each path part with O_PATH and
 * O_NOFOLLOW, relative to the part before it. A link is followed only as the first part, only when
 * links.owner owns it and it points inside links.folder. The walk then restarts from that folder
 * with the link's parts plus the remaining ones, and no further link is allowed. SystemOwnership
 * answers from getuid(), getpwnam_r() and this walk, and systemOwnership() hands out one shared
 * instance.
 */
#include "platform/ownership.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

// An open descriptor, closed when it goes.
class Descriptor final {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    // Moving leaves the source at -1, so only one object ever closes a given descriptor.
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Wraps the errno value together with the C library's text for it.
Error systemError(int error) {
    return Error::ofErrno(error, QString::fromLocal8Bit(std::strerror(error)));
}

Error wrongKind(const char* why) { return Error(Failure::WrongKind, QString::fromUtf8(why)); }

// The parts of a relative path; nothing when one is empty, "." or "..".
std::optional<std::vector<std::string>> partsOf(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = path.find('/', from);
        // For the last part slash is npos, and substr() then takes the rest of the string. For
        // example, "a//b", "a/" and "" each yield an empty part and so give nothing.
        std::string part = path.substr(from, slash == std::string::npos ? slash : slash - from);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        parts.push_back(std::move(part));
        if (slash == std::string::npos) return parts;
        from = slash + 1;
    }
}

Error refusedPath() {
    return Error(Failure::Refused, QStringLiteral("路径中有空的部分、“.”或“..”"));
}

// The parts below `links.folder` the package's link open at `link` leads
// to; nothing when it is not one of the package's.
std::optional<std::vector<std::string>> packageLinkTarget(int link, const struct stat& st,
                                                          const InstallLinks& links) {
    if (st.st_uid != links.owner || links.folder.isEmpty()) return std::nullopt;
    std::vector<char> target(4096);
    // An empty path on a descriptor opened with O_PATH and O_NOFOLLOW reads the link itself. A
    // result that fills the whole 4096-byte buffer may be cut off, so it is refused.
    const ssize_t got = ::readlinkat(link, "", target.data(), target.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= target.size()) return std::nullopt;
    const std::string text(target.data(), static_cast<std::size_t>(got));
    const std::string folder = QFile::encodeName(links.folder).toStdString() + '/';
    // The target must start with the folder plus a slash and name something below it. For example,
    // with folder /var/lib/x, "/var/lib/x/etc/key" gives the parts etc and key, while "/var/lib/x"
    // or "/var/lib/xy/key" gives nothing.
    if (text.size() <= folder.size() || text.compare(0, folder.size(), folder) != 0)
        return std::nullopt;
    return partsOf(text.substr(folder.size()));
}

Result<FileStatus> statusBeneath(Descriptor folder, std::span<const std::string> parts,
                                 const InstallLinks* links);

// Where the package's link at `link` leads, the rest of the way below it.
Result<FileStatus> followPackageLink(int link, const struct stat& st, const InstallLinks& links,
                                     std::span<const std::string> rest) {
    auto target = packageLinkTarget(link, st, links);
    if (!target) return wrongKind("是其他人放置的链接");
    Descriptor folder(
        ::open(QFile::encodeName(links.folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return systemError(errno);
    // The parts after the link are appended to the target's own parts. links is passed as nullptr,
    // so no link is followed from here on, not even as the first entry.
    target->insert(target->end(), rest.begin(), rest.end());
    return statusBeneath(std::move(folder), *target, nullptr);
}

// Each part is opened without following it; `links` (the install
// directory's own) only for the first.
Result<FileStatus> statusBeneath(Descriptor folder, std::span<const std::string> parts,
                                 const InstallLinks* links) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Descriptor entry(::openat(folder.get(), parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.get() < 0) return systemError(errno);
        struct stat st {};
        if (::fstat(entry.get(), &st) != 0) return systemError(errno);
        if (S_ISLNK(st.st_mode)) {
            // Only the first part may be a link, and only when links were given.
            if (i != 0 || !links) return wrongKind("是链接");
            return followPackageLink(entry.get(), st, *links, parts.subspan(1));
        }
        if (i + 1 == parts.size()) {
            if (!S_ISREG(st.st_mode)) return wrongKind("不是普通文件");
            return FileStatus{st.st_uid, st.st_mode, st.st_nlink};
        }
        if (!S_ISDIR(st.st_mode)) return wrongKind("不是文件夹");
        // The entry becomes the folder only after its checks pass; the previous folder's
        // descriptor is closed by this move.
        folder = std::move(entry);
    }
    // Reached only with an empty parts list, which partsOf() never returns on success.
    return refusedPath();
}

}  // namespace

Result<FileStatus> fileStatusBelow(const QString& installDir, const QString& relative,
                                   const InstallLinks& links) {
    const auto parts = partsOf(QFile::encodeName(relative).toStdString());
    if (!parts) return refusedPath();
    Descriptor folder(
        ::open(QFile::encodeName(installDir).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return systemError(errno);
    return statusBeneath(std::move(folder), *parts, &links);
}

uid_t SystemOwnership::currentUser() const { return ::getuid(); }

std::optional<uid_t> SystemOwnership::userId(const QString& name) const {
    // The passwd record's strings go in this 16 KiB buffer. An error such as too small a buffer
    // gives nothing, just as an unknown name does.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const QByteArray login = name.toLocal8Bit();
    if (::getpwnam_r(login.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found)
        return std::nullopt;
    return found->pw_uid;
}

Result<FileStatus> SystemOwnership::fileStatus(const QString& installDir, const QString& relative,
                                               const InstallLinks& links) const {
    return fileStatusBelow(installDir, relative, links);
}

Ownership& systemOwnership() {
    // A function-local static, built on first use and shared by every caller.
    static SystemOwnership system;
    return system;
}

}  // namespace platform
