// Code page 936 (GBK), the code page of every text file and log line the
// console and its engine's service write: its converters are made here only.
#pragma once

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringView>

namespace platform {

// The code page's converters, for those who convert piece by piece or must
// know whether every character could be converted.
QStringEncoder ansiEncoder();
QStringDecoder ansiDecoder();

// The text in GBK; a character GBK has not becomes '?' (for log lines; a
// file the operator saves checks first, see textfile.h).
QByteArray gbkBytes(QStringView text);

}  // namespace platform
