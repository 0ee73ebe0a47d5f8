/*
 * Builds the hardware fingerprint by joining the processor identifier, board serials and network
 * address. The result is MD5-hashed into upper-case hex. Any value that cannot be read is recorded
 * as a gap message.
 */
#include "connection/fingerprint.h"

#include "connection/md5.h"

namespace connection {

HardwareReading readHardware(platform::Hardware& hardware) {
    // Each value is read once: the code and what it left out agree.
    HardwareReading reading;
    QStringList gaps;
    if (const auto processors = hardware.processorIds()) {
        // Assignment overwrites, so only the last non-empty identifier counts. Identifiers "A",
        // "", "B" give "B".
        for (const QString& id : *processors)
            if (!id.isEmpty()) reading.source = id;
    } else {
        gaps << QStringLiteral("未能读取处理器标识");
    }
    if (const auto boards = hardware.boardSerials()) {
        for (const QString& serial : *boards) reading.source += serial;
    } else {
        gaps << (hardware.boardSerialNeedsPrivilege()
                     ? QStringLiteral("未能读取主板序列号（需要管理员权限）")
                     : QStringLiteral("未能读取主板序列号"));
    }
    if (const auto mac = hardware.firstMacAddress())
        reading.source += QString(*mac).remove(u':');
    else
        gaps << QStringLiteral("未能读取网卡地址");
    reading.fingerprint = md5Hex(reading.source).toUpper();
    reading.gaps = gaps.join(QStringLiteral("；"));
    return reading;
}

// Each call reads the hardware afresh, so two calls may disagree.
QString fingerprintSource(platform::Hardware& hardware) { return readHardware(hardware).source; }

QString hardwareFingerprint(platform::Hardware& hardware) {
    return readHardware(hardware).fingerprint;
}

}  // namespace connection
