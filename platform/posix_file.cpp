#include "posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

Error systemError(int error) {
    return Error::ofErrno(error, QString::fromLocal8Bit(strerror(error)));
}

// Reads an open descriptor to its end: a regular file of at most `limit`
// bytes. Closes it.
Result<QByteArray> readOpen(int fd, qsizetype limit, bool singleName) {
    struct stat st {};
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
    if (singleName && st.st_nlink != 1) {
        close(fd);
        return Result<QByteArray>::failure(Failure::WrongKind, QStringLiteral("另有硬链接指向它"));
    }
    QByteArray bytes;
    char buffer[65536];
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

}  // namespace

Result<QByteArray> readRegularFile(const std::string& path, qsizetype limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return systemError(errno);
    return readOpen(fd, limit, false);
}

Result<QByteArray> readFileBeneath(const std::string& folder, const std::string& relative,
                                   qsizetype limit) {
    int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return systemError(errno);
    std::string rest = relative;
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") {
            close(at);
            return Result<QByteArray>::failure(Failure::Refused,
                                               QStringLiteral("路径中有空的部分、“.”或“..”"));
        }
        const bool last = slash == std::string::npos;
        const int flags =
            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | (last ? O_NONBLOCK : O_DIRECTORY);
        const int next = openat(at, part.c_str(), flags);
        const int error = errno;
        close(at);
        if (next < 0) {
            if (error == ELOOP || (error == ENOTDIR && !last))
                return Result<QByteArray>::failure(Failure::WrongKind,
                                                   QStringLiteral("是链接或不是文件夹"));
            return systemError(error);
        }
        if (last) return readOpen(next, limit, true);
        at = next;
        rest = rest.substr(slash + 1);
    }
}

Result<void> writeFileAtomically(const std::string& file, const QByteArray& bytes, mode_t mode) {
    const std::string temp = file + ".new";
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return systemError(errno);
    bool ok = fchmod(fd, mode) == 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n =
            write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += n;
    }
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
