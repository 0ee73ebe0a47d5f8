/*
 * Takes a per-user, per-install exclusive lock with flock() and builds the path of its lock file.
 * InstanceLock keeps the descriptor open for as long as it lives, so the lock lasts until the
 * object goes or the process ends. instanceLockPath() picks a folder this user can write and names
 * the file after the program, the edition, the user id and a hash of the install folder.
 */
#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <cerrno>

namespace platform {

InstanceLock::InstanceLock(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only EWOULDBLOCK means another process holds the lock; any other flock() failure leaves
        // heldElsewhere_ false, as does a failed open().
        heldElsewhere_ = errno == EWOULDBLOCK;
        ::close(fd);
        return;
    }
    fd_ = fd;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

QString instanceLockPath(const QString& deliverable, QChar edition, const QString& installDir) {
    // su without -l keeps the first user's runtime folder: only a folder
    // this user owns and may write counts.
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat info {};
    if (folder.isEmpty() || ::stat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || ::access(encoded.constData(), W_OK) != 0)
        folder = QDir::tempPath();
    // The first 12 hex digits of the SHA-1 of the install folder keep two installs of the same
    // program apart in the same folder.
    const QByteArray key =
        QCryptographicHash::hash(installDir.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return folder + u'/' + deliverable + u'-' + edition + u'-' + QString::number(::getuid()) +
           u'-' + QString::fromLatin1(key) + QStringLiteral(".lock");
}

}  // namespace platform
