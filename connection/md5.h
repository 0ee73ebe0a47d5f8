#pragma once

#include <QByteArrayView>
#include <QString>

namespace connection {

// RFC 1321 MD5 of the text's bytes in the ANSI code page (GBK), as 32
// lower-case hexadecimal digits.
QString md5Hex(QStringView text);
QString md5Hex(QByteArrayView bytes);

}  // namespace connection
