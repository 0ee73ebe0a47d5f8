#include "sleep_watch.h"

#include <ctime>

namespace service {

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPrepareForSleep = QStringLiteral("PrepareForSleep");

}  // namespace

// Given logind's well-known name, QtDBus follows who owns it, also when
// logind starts (or starts again) after the service, and passes on only
// what that owner sends.
SleepWatch::SleepWatch(const QDBusConnection& bus) : bus_(bus) {
    if (!bus_.isConnected()) return;
    listening_ = bus_.connect(kLogind, kLogindPath, kLogindManager, kPrepareForSleep, this,
                              SLOT(prepareForSleep(bool)));
}

SleepWatch::~SleepWatch() {
    if (listening_)
        bus_.disconnect(kLogind, kLogindPath, kLogindManager, kPrepareForSleep, this,
                        SLOT(prepareForSleep(bool)));
}

bool SleepWatch::resumed() {
    const bool was = resumed_;
    resumed_ = false;
    return was;
}

// Before the sleep there is nothing to do: openvpn is frozen with
// everything else.
void SleepWatch::prepareForSleep(bool sleeping) {
    if (sleeping) return;
    resumed_ = true;
    Q_EMIT resumeAnnounced();
}

// The clocks' jump that came with this resume is accounted for, whether
// the clocks showed it already or not yet.
bool ResumeOnce::announced(int64_t nowMs, int64_t sleptMs) {
    if (sleptMs > baseline_) baseline_ = sleptMs;
    if (clockResumeAt_ && nowMs - *clockResumeAt_ <= kSameResumeMs) {
        clockResumeAt_.reset();
        return false;
    }
    clockResumeAt_.reset();
    return true;
}

bool ResumeOnce::clocksChecked(int64_t nowMs, int64_t sleptMs) {
    if (sleptMs - baseline_ <= kLeastSleepMs) return false;
    baseline_ = sleptMs;
    clockResumeAt_ = nowMs;
    return true;
}

int64_t sleptMs() {
    timespec boot{};
    timespec mono{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    return (static_cast<int64_t>(boot.tv_sec) - mono.tv_sec) * 1000 +
           (boot.tv_nsec - mono.tv_nsec) / 1000000;
}

}  // namespace service
