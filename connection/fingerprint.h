#pragma once

#include <QString>

#include "platform/hardware.h"

namespace connection {

// One reading of the hardware values behind the fingerprint.
struct HardwareReading {
    // Processor identifier (the last one reported), board serial number(s)
    // in order, network address without ":". A value that cannot be read
    // adds nothing.
    QString source;
    // 32 upper-case hexadecimal digits: the MD5 digest of the source text.
    QString fingerprint;
    // What the source had to leave out, in words for the operator
    // ("未能读取主板序列号（需要管理员权限）"), joined by "；"; empty when every
    // value was read. The same machine then gives another code, so the
    // operator must know.
    QString gaps;
};
HardwareReading readHardware(platform::Hardware& hardware);

QString fingerprintSource(platform::Hardware& hardware);
QString hardwareFingerprint(platform::Hardware& hardware);

}  // namespace connection
