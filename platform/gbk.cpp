/*
 * Makes GBK converters that keep no state between calls; gbkBytes encodes a whole text with one
 * fresh encoder.
 */
#include "gbk.h"

namespace platform {

namespace {
constexpr char kAnsiCodePage[] = "GBK";  // code page 936
}  // namespace

QStringEncoder ansiEncoder() {
    return QStringEncoder(kAnsiCodePage, QStringEncoder::Flag::Stateless);
}

QStringDecoder ansiDecoder() {
    return QStringDecoder(kAnsiCodePage, QStringDecoder::Flag::Stateless);
}

QByteArray gbkBytes(QStringView text) {
    QStringEncoder encoder = ansiEncoder();
    return encoder.encode(text);
}

}  // namespace platform
