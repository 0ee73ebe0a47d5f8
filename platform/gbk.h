// Code page 936 (GBK), the code page of every text file and log line the
// console and its engine's service write.
#pragma once

#include <QByteArray>
#include <QStringView>

namespace platform {

// The text in GBK; a character GBK has not becomes '?' (for log lines; a
// file the operator saves checks first, see textfile.h).
QByteArray gbkBytes(QStringView text);

}  // namespace platform
