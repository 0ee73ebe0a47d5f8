// The machine's sleep, as the service learns of it: logind announces every
// resume on the system bus (PrepareForSleep(false) from
// org.freedesktop.login1), and where there is no logind, or its news does
// not reach the service, CLOCK_BOOTTIME running ahead of CLOCK_MONOTONIC
// shows a sleep after the fact. Both report the same resume, a moment
// apart and in either order; the service reconnects once per resume.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <cstdint>
#include <optional>

namespace service {

// logind's resume announcements. QtDBus delivers them through the event
// loop: resumeAnnounced() is emitted there, and resumed() tells of it after.
// Only the owner of org.freedesktop.login1 is heard; anyone else on the bus
// can send the same signal.
class SleepWatch final : public QObject {
    Q_OBJECT
public:
    // Listens on bus (the system bus, or a test's own); without a bus, or
    // when the bus refuses the match, it quietly hears nothing.
    explicit SleepWatch(const QDBusConnection& bus);
    ~SleepWatch() override;
    SleepWatch(const SleepWatch&) = delete;
    SleepWatch& operator=(const SleepWatch&) = delete;

    bool listening() const { return listening_; }
    // Whether logind announced a resume since the last call; clears it.
    bool resumed();

Q_SIGNALS:
    void resumeAnnounced();

private Q_SLOTS:
    // true: the machine is about to sleep; false: it has woken up.
    void prepareForSleep(bool sleeping);

private:
    QDBusConnection bus_;
    bool listening_ = false;
    bool resumed_ = false;
};

// Makes one resume out of logind's announcement and the clocks' jump.
// Times are milliseconds of CLOCK_MONOTONIC; `sleptMs` is how far
// CLOCK_BOOTTIME is ahead of it, which grows only while the machine sleeps.
class ResumeOnce {
public:
    // A jump of the clocks up to this is not taken for a sleep.
    static constexpr int64_t kLeastSleepMs = 3000;
    // logind announces the resume once the system's sleep hooks have run;
    // an announcement this long after a jump the clocks showed is the same
    // resume.
    static constexpr int64_t kSameResumeMs = 10000;

    explicit ResumeOnce(int64_t sleptMs) : baseline_(sleptMs) {}

    // logind announced a resume: true unless the clocks already showed it.
    bool announced(int64_t nowMs, int64_t sleptMs);
    // Compares the clocks: true when they show a sleep that no announcement
    // has reported.
    bool clocksChecked(int64_t nowMs, int64_t sleptMs);

private:
    int64_t baseline_;
    // When the clocks last showed a sleep logind has not announced yet.
    std::optional<int64_t> clockResumeAt_;
};

// How far CLOCK_BOOTTIME is ahead of CLOCK_MONOTONIC now, in ms.
int64_t sleptMs();

}  // namespace service
