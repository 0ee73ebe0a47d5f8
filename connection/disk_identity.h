#pragma once

#include <QString>

#include "platform/hardware.h"

namespace connection {

// The two texts of one disk identity read: the model buffer up to its first
// zero byte, and the serial buffer likewise with blanks removed at both ends.
struct DiskIdentity {
    QString model;
    QString serial;
};
DiskIdentity readDiskIdentity(platform::Hardware& hardware);

}  // namespace connection
