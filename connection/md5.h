#pragma once

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>

#include "platform/textfile.h"

namespace connection {

// RFC 1321 MD5 of the bytes, as 32 lower-case hexadecimal digits.
inline QString md5Hex(QByteArrayView bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The MD5 of the text's bytes in the ANSI code page (GBK).
inline QString md5Hex(QStringView text) { return md5Hex(platform::encodeAnsi(text)); }

}  // namespace connection
