#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/result.h"

namespace platform {

// Hardware values the console reads: what the Windows management service
// reports as ProcessorId, board SerialNumber and the first adapter's
// MACAddress, and the disk identity of the DiskID32 library.
class Hardware {
public:
    static constexpr int kDiskBufferSize = 21;

    virtual ~Hardware() = default;
    // Each fails when its source cannot be read.
    virtual Result<QStringList> processorIds() = 0;
    virtual Result<QStringList> boardSerials() = 0;
    virtual Result<QString> firstMacAddress() = 0;
    // Fills at most kDiskBufferSize bytes of each buffer: disk model, serial.
    virtual void diskId32(char* model, char* serial) = 0;
    // True when the board serial exists but only an administrator may read it.
    virtual bool boardSerialNeedsPrivilege() { return false; }
};

// Reads the values from the running Linux system; `sysRoot` lets tests point
// it at a fixture tree instead of /sys.
class LinuxHardware final : public Hardware {
public:
    explicit LinuxHardware(QString sysRoot = QStringLiteral("/sys"));
    Result<QStringList> processorIds() override;
    Result<QStringList> boardSerials() override;
    Result<QString> firstMacAddress() override;
    void diskId32(char* model, char* serial) override;
    bool boardSerialNeedsPrivilege() override;

private:
    QString sys_;
};

// CPUID leaf 1 as 16 upper-case hex digits, EDX then EAX; empty where the
// instruction does not exist.
QString cpuidProcessorId();

}  // namespace platform
