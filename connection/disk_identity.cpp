/*
 * Reads one disk identity through the hardware interface into two fixed zeroed buffers and turns
 * each into text. The serial number also loses spaces at both ends.
 */
#include "connection/disk_identity.h"

#include <array>

#include "platform/textfile.h"

namespace connection {

namespace {

// Stops at the first zero byte, or at the buffer's end when there is none, then decodes with the
// platform's ANSI conversion.
QString bufferText(const std::array<char, platform::Hardware::kDiskBufferSize>& buffer) {
    qsizetype length = 0;
    while (length < qsizetype(buffer.size()) && buffer[static_cast<size_t>(length)] != 0) ++length;
    return platform::decodeAnsi(QByteArrayView(buffer.data(), length));
}

// Only the space character is removed, so tabs and other blanks stay.
QString trimBlanks(QString text) {
    qsizetype start = 0, end = text.size();
    while (start < end && text[start] == u' ') ++start;
    while (end > start && text[end - 1] == u' ') --end;
    return text.mid(start, end - start);
}

}  // namespace

DiskIdentity readDiskIdentity(platform::Hardware& hardware) {
    // Zeroed first, so a buffer that diskId32 leaves unwritten reads as empty text.
    std::array<char, platform::Hardware::kDiskBufferSize> model{};
    std::array<char, platform::Hardware::kDiskBufferSize> serial{};
    hardware.diskId32(model.data(), serial.data());
    return {bufferText(model), trimBlanks(bufferText(serial))};
}

}  // namespace connection
