// SIGTERM and SIGINT, the ways the service is asked to stop, as news on the
// event loop: the signals are blocked and read from a signalfd, so no
// handler runs and no wait misses one.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace service {

class StopRequests final : public QObject {
    Q_OBJECT
public:
    StopRequests();
    ~StopRequests() override;
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // Whether a stop was asked for (it stays asked).
    bool asked() const { return asked_; }

Q_SIGNALS:
    void stopAsked();

private:
    void read();

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool asked_ = false;
};

}  // namespace service
