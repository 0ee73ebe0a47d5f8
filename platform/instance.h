#pragma once

#include <QString>

namespace platform {

// "Is another copy already running?": an advisory lock on a file that the
// kernel drops when the holder ends, crash included.
class InstanceLock final {
public:
    explicit InstanceLock(const QString& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process holds the lock (no other copy runs).
    bool acquired() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The lock path for one program installed in one folder.
QString instanceLockPath(const QString& deliverable, QChar edition, const QString& installDir);

}  // namespace platform
