#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace platform {

// Hardware values the console reads: what the Windows management service
// reports as ProcessorId, board SerialNumber and the first adapter's
// MACAddress, and the disk identity of the DiskID32 library.
class Hardware {
public:
    static constexpr int kDiskBufferSize = 21;

    virtual ~Hardware() = default;
    // Each returns nothing when its source cannot be read.
    virtual std::optional<QStringList> processorIds() = 0;
    virtual std::optional<QStringList> boardSerials() = 0;
    virtual std::optional<QString> firstMacAddress() = 0;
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
    std::optional<QStringList> processorIds() override;
    std::optional<QStringList> boardSerials() override;
    std::optional<QString> firstMacAddress() override;
    void diskId32(char* model, char* serial) override;
    bool boardSerialNeedsPrivilege() override;

private:
    QString sys_;
};

// CPUID leaf 1 as 16 upper-case hex digits, EDX then EAX; empty where the
// instruction does not exist.
QString cpuidProcessorId();

}  // namespace platform
