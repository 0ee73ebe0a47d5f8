/*
 * Blocks SIGTERM and SIGINT and reads them from a signalfd that a QSocketNotifier watches, so the
 * event loop hears of a stop and stopAsked() is emitted once.
 */
#include "stop_requests.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

namespace service {

StopRequests::StopRequests() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    // Blocked before the signalfd exists: a signal that comes meanwhile stays pending and is read
    // later.
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    fd_ = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &StopRequests::read);
}

StopRequests::~StopRequests() {
    notifier_.reset();
    if (fd_ >= 0) close(fd_);
}

void StopRequests::read() {
    signalfd_siginfo info{};
    bool any = false;
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
    if (!any || asked_) return;
    asked_ = true;
    Q_EMIT stopAsked();
}

}  // namespace service
