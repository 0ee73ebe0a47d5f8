#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testing {

// A real tap device for the test's life (root only), named after `stem` and
// the test's pid so that tests running side by side do not meet.
class TapDevice {
public:
    explicit TapDevice(const QString& stem)
        : name_(stem + QString::number(QCoreApplication::applicationPid() % 100000)) {
        made_ = ip({QStringLiteral("tuntap"), QStringLiteral("add"), QStringLiteral("dev"), name_,
                    QStringLiteral("mode"), QStringLiteral("tap")});
    }
    ~TapDevice() {
        if (made_) ip({QStringLiteral("link"), QStringLiteral("del"), name_});
    }
    TapDevice(const TapDevice&) = delete;
    TapDevice& operator=(const TapDevice&) = delete;

    bool made() const { return made_; }
    const QString& name() const { return name_; }

private:
    static bool ip(const QStringList& args) {
        return QProcess::execute(QStringLiteral("ip"), args) == 0;
    }
    QString name_;
    bool made_ = false;
};

}  // namespace testing
