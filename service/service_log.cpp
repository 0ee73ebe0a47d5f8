#include "service_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/gbk.h"
#include "run_mode.h"

namespace service {

ServiceLog::~ServiceLog() { close(); }

std::string logStamp() {
    char text[32];
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // C locale: English weekday and month, the day always two digits.
    strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local);
    return text;
}

platform::Result<void> ServiceLog::open(const std::string& file, const std::string& first,
                                        const std::string& second, const std::string& third) {
    close();
    const std::string folder = file.substr(0, file.rfind('/'));
    mkdir(folder.c_str(), 0755);
    // The previous run's log stays readable: why the engine ended last time.
    // An empty one of another user's (root's, from before the engine had a
    // user of its own) goes: the service could not write it.
    struct stat old {};
    if (lstat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (old.st_size > 0)
            rename(file.c_str(), (file + ".1").c_str());
        else if (old.st_uid != run_mode::user())
            unlink(file.c_str());
    }
    file_ = file;
    if (!reopen()) {
        const int error = errno;
        return platform::Error::ofErrno(error, QString::fromLocal8Bit(strerror(error)));
    }
    if (ftruncate(fd_, 0) != 0) {
    }
    raw(platform::gbkBytes(QString::fromStdString(first)) + "\r\n");
    raw(platform::gbkBytes(QString::fromStdString(second)) + "\r\n");
    raw(platform::gbkBytes(QString::fromStdString(third)) + "\r\n");
    return {};
}

bool ServiceLog::reopen() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd_ < 0) return false;
    // Operators read it through the folder's group, whatever the umask.
    if (fchmod(fd_, 0640) != 0) {
    }
    return true;
}

void ServiceLog::raw(const QByteArray& bytes) {
    if (fd_ < 0) return;
    struct stat open {};
    struct stat named {};
    // Moved or removed (by hand, by logrotate): the lines go to a new log,
    // not into a file nobody reads.
    if (fstat(fd_, &open) == 0 && (stat(file_.c_str(), &named) != 0 ||
                                   named.st_ino != open.st_ino || named.st_dev != open.st_dev)) {
        if (!reopen()) return;
    } else if (open.st_size >= kLogLimit) {
        rename(file_.c_str(), (file_ + ".1").c_str());
        if (!reopen()) return;
    }
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = write(fd_, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= n;
    }
}

QByteArray openvpnLine(const QByteArray& line) {
    const bool ascii = std::all_of(line.begin(), line.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return line;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(line);
    return utf8.hasError() ? line : platform::gbkBytes(text);
}

void ServiceLog::bytes(const QByteArray& message) {
    raw(QByteArray::fromStdString(logStamp()) + ' ' + openvpnLine(message) + "\r\n");
}

void ServiceLog::text(const QString& message) { bytes(platform::gbkBytes(message)); }

void ServiceLog::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace service
