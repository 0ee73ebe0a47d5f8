// log/config.log: three header lines, then every line of openvpn's output
// behind a stamp such as "Thu Dec 10 12:34:56 2020", and the service's own
// lines in Chinese, in GBK with CR LF. The previous run's log is kept as
// log/config.log.1. Lines are appended (a log cut short by hand or by
// logrotate fills with no NUL bytes), a log that was moved or removed is
// made anew, and one that grows past 10 MB becomes config.log.1.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

#include "platform/result.h"

namespace service {

inline constexpr long long kLogLimit = 10LL * 1024 * 1024;

// openvpn's line as the GBK log holds it: plain ASCII as it is; UTF-8 (a
// server's question, an AUTH_FAILED reason, its pushed messages) in GBK,
// with '?' for what GBK has not; anything else (bytes in no encoding this
// log knows) as it is.
QByteArray openvpnLine(const QByteArray& line);

class ServiceLog final {
public:
    ServiceLog() = default;
    ~ServiceLog();
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    // Opens (creates) the log, keeps the old one as `<file>.1`, and writes
    // the header lines; why not when it cannot.
    platform::Result<void> open(const std::string& file, const std::string& first,
                                const std::string& second, const std::string& third);
    // One stamped line of openvpn's output (openvpnLine() below).
    void bytes(const QByteArray& message);
    void text(const QString& message);
    void close();

private:
    void raw(const QByteArray& bytes);
    bool reopen();
    std::string file_;
    int fd_ = -1;
};

// The current local time as the log stamps it.
std::string logStamp();

}  // namespace service
