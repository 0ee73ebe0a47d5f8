/*
 * Reads and writes files with plain POSIX calls and checks what was actually opened, not what a
 * name pointed to. Every read ends in readOpen, which checks the open descriptor with fstat for
 * its kind, its link count and, when an Account is given, its permission bits, then reads it up to
 * a size cap and closes it. readFileBeneathAs walks a relative path one openat at a time from an
 * open folder, so no component can be a link; readFileBeneath is that walk without an account.
 * Writes go through a temporary file and a rename.
 */
#include "posix_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

Error systemError(int error) {
    return Error::ofErrno(error, QString::fromLocal8Bit(strerror(error)));
}

Error notForAccount() {
    return Error(Failure::NoPermission, QStringLiteral("该用户无权读取它"), EACCES);
}

// Reads an open descriptor to its end: a regular file of at most `limit`
// bytes that `as` (when given) may read. Closes it. `st` gets what fstat()
// says of it.
Result<QByteArray> readOpen(int fd, qsizetype limit, bool singleName, struct stat& st,
                            const Account* as = nullptr) {
    // Every return path closes fd: the caller hands the descriptor over.
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return systemError(error);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return Result<QByteArray>::failure(
            S_ISDIR(st.st_mode) ? Failure::IsFolder : Failure::WrongKind,
            QStringLiteral("不是普通文件"));
    }
    // Only readOwned passes singleName; a file with two or more names is refused as WrongKind.
    if (singleName && st.st_nlink != 1) {
        close(fd);
        return Result<QByteArray>::failure(Failure::WrongKind, QStringLiteral("另有硬链接指向它"));
    }
    if (as && !as->may(st.st_uid, st.st_gid, st.st_mode, R_OK)) {
        close(fd);
        return notForAccount();
    }
    QByteArray bytes;
    char buffer[65536];
    // Reading stops at end of file or once more than limit bytes are held, so at most one buffer
    // past the limit is read. With limit 10, a 100-byte file is read in one call, the loop ends
    // and TooLarge follows; a file of exactly limit bytes needs one more read to see end of file.
    while (bytes.size() <= limit) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            return systemError(error);
        }
        if (n == 0) break;
        bytes.append(buffer, n);
    }
    close(fd);
    if (bytes.size() > limit)
        return Result<QByteArray>::failure(Failure::TooLarge,
                                           QStringLiteral("超过%1字节").arg(limit));
    return bytes;
}

// Whether `as` (when given) may search the folder open at `fd`; closes it
// when not.
bool maySearch(int fd, const Account* as) {
    struct stat st {};
    // Without an account there is nothing to check; a failed fstat counts as not searchable. The
    // descriptor stays open only when true is returned.
    if (!as || (fstat(fd, &st) == 0 && as->may(st.st_uid, st.st_gid, st.st_mode, X_OK)))
        return true;
    close(fd);
    return false;
}

Result<OwnedBytes> readOwned(int fd, qsizetype limit, const Account* as) {
    struct stat st {};
    auto bytes = readOpen(fd, limit, true, st, as);
    if (!bytes) return bytes.error();
    return OwnedBytes{std::move(*bytes), st.st_uid, st.st_gid, st.st_mode};
}

}  // namespace

bool Account::may(uid_t owner, gid_t group, mode_t mode, int wanted) const {
    // Only one class of bits applies: the owner's when uid owns the file, else the group's when
    // one of the account's groups matches, else the others'. Mode 0044 owned by the user denies
    // them a read that others get.
    if (uid == 0) return true;
    mode_t bits = mode & S_IRWXO;
    if (owner == uid)
        bits = (mode & S_IRWXU) >> 6;
    else if (std::find(groups.begin(), groups.end(), group) != groups.end())
        bits = (mode & S_IRWXG) >> 3;
    // wanted uses access()'s flags, mapped to the rwx values 4, 2 and 1; all of them must be
    // granted, and wanted 0 always passes.
    const mode_t need =
        ((wanted & R_OK) ? 4 : 0) | ((wanted & W_OK) ? 2 : 0) | ((wanted & X_OK) ? 1 : 0);
    return (bits & need) == need;
}

std::optional<Account> accountOf(uid_t uid) {
    // getpwuid_r points entry's strings into this buffer; an entry that needs more than 16384
    // bytes makes the call fail and gives no account.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    Account account{uid, std::vector<gid_t>(64)};
    int count = static_cast<int>(account.groups.size());
    // With too few slots getgrouplist returns -1 and sets count to the number needed, so the
    // vector grows once and the call is repeated; the final resize trims to the groups found.
    if (getgrouplist(found->pw_name, found->pw_gid, account.groups.data(), &count) < 0) {
        account.groups.resize(static_cast<std::size_t>(count));
        if (getgrouplist(found->pw_name, found->pw_gid, account.groups.data(), &count) < 0)
            return std::nullopt;
    }
    account.groups.resize(static_cast<std::size_t>(count));
    return account;
}

Result<QByteArray> readRegularFile(const std::string& path, qsizetype limit) {
    // O_NONBLOCK keeps open from hanging on a FIFO with no writer; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return systemError(errno);
    struct stat st {};
    return readOpen(fd, limit, false, st);
}

Result<QByteArray> readRegularFileAt(int folder, const std::string& name, qsizetype limit) {
    const int fd =
        openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // O_NOFOLLOW makes openat fail with ELOOP on a symbolic link, which is reported as
        // WrongKind.
        if (errno == ELOOP)
            return Result<QByteArray>::failure(Failure::WrongKind, QStringLiteral("是链接"));
        return systemError(errno);
    }
    struct stat st {};
    return readOpen(fd, limit, false, st);
}

bool writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n =
            write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

Result<QByteArray> readFileBeneath(const std::string& folder, const std::string& relative,
                                   qsizetype limit) {
    auto read = readFileBeneathAs(folder, relative, limit, nullptr);
    if (!read) return read.error();
    return std::move(read->bytes);
}

Result<OwnedBytes> readFileBeneathAs(const std::string& folder, const std::string& relative,
                                     qsizetype limit, const Account* as) {
    int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return systemError(errno);
    if (!maySearch(at, as)) return notForAccount();
    std::string rest = relative;
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string part = rest.substr(0, slash);
        // An empty part comes from an empty path or from a leading, trailing or doubled slash, as
        // in "a//b" or "a/".
        if (part.empty() || part == "." || part == "..") {
            close(at);
            return Result<OwnedBytes>::failure(Failure::Refused,
                                               QStringLiteral("路径中有空的部分、“.”或“..”"));
        }
        const bool last = slash == std::string::npos;
        // The middle parts need O_DIRECTORY, so a file there fails with ENOTDIR; only the last
        // part is opened without blocking.
        const int flags =
            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | (last ? O_NONBLOCK : O_DIRECTORY);
        const int next = openat(at, part.c_str(), flags);
        // errno is saved before close, which may change it.
        const int error = errno;
        // The parent folder is closed at each step, so only one folder descriptor is held at a
        // time.
        close(at);
        if (next < 0) {
            if (error == ELOOP || (error == ENOTDIR && !last))
                return Result<OwnedBytes>::failure(Failure::WrongKind,
                                                   QStringLiteral("是链接或不是文件夹"));
            return systemError(error);
        }
        if (last) return readOwned(next, limit, as);
        if (!maySearch(next, as)) return notForAccount();
        at = next;
        rest = rest.substr(slash + 1);
    }
}

Result<void> replaceFileWithMode(const std::string& file, const QByteArray& bytes, mode_t mode) {
    // The temporary name is fixed, so one left from an earlier run is removed first; O_EXCL with
    // O_NOFOLLOW then refuses anything that appears there meanwhile, a link included.
    const std::string temp = file + ".new";
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return systemError(errno);
    // fchmod sets the mode exactly, since open's mode is reduced by the umask.
    bool ok = fchmod(fd, mode) == 0 && writeAll(fd, bytes);
    // fsync and close run even after a failed write; the rename happens only when every step
    // succeeded, and otherwise the temporary file is removed.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok && rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        const int error = errno;
        unlink(temp.c_str());
        return systemError(error);
    }
    return {};
}

}  // namespace platform
