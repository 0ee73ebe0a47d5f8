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
    // True only when another process holds the lock. A lock file that cannot
    // be opened or locked for another reason (a folder this user cannot
    // write, a file another user left) says nothing about other copies.
    bool heldElsewhere() const { return heldElsewhere_; }

private:
    int fd_ = -1;
    bool heldElsewhere_ = false;
};

// The lock path for one program installed in one folder, for this user: in
// the user's runtime folder when it can be written, otherwise in the shared
// temporary folder with the user's id in the name.
QString instanceLockPath(const QString& deliverable, QChar edition, const QString& installDir);

}  // namespace platform
