#pragma once

#include <QString>

#include "platform/hardware.h"

namespace connection {

// The network address of the first adapter, as reported ("00:1A:2B:..."),
// or empty text.
QString firstMacAddress(platform::Hardware& hardware);

// Processor identifier (the last one reported), board serial number(s) in
// order, network address without ":". A value that cannot be read adds
// nothing.
QString fingerprintSource(platform::Hardware& hardware);

// 32 upper-case hexadecimal digits: the MD5 digest of the source text.
QString hardwareFingerprint(platform::Hardware& hardware);

// What the fingerprint had to leave out, in words for the operator
// ("未能读取主板序列号（需要管理员权限）"), joined by "；"; empty when every
// source was read. The same machine gives another code when a source is
// missing, so the operator must know.
QString fingerprintGaps(platform::Hardware& hardware);

}  // namespace connection
