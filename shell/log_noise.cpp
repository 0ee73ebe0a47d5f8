/*
 * Recognises the console's own routine management traffic in one raw log line using byte checks
 * alone. A line qualifies only if it is longer than the 24-byte stamp, within kLongestLogNoise
 * bytes, and has at least four spaces in that stamp. After the stamp, an optional management
 * prefix is dropped. What remains must be a state or byte-count report, or an echoed state or
 * bytecount command.
 */
#include "shell/log_noise.h"

#include <algorithm>

namespace shell {

namespace {

constexpr qsizetype kStamp = 24;  // "Thu Dec 10 12:34:56 2020"

bool digits(QByteArrayView text) {
    // Up to six ASCII digits: "5" and "30" pass, while an empty text, "5x" or seven digits do not.
    return !text.isEmpty() && text.size() <= 6 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "CMD '<command>'": the commands the console repeats.
bool routineCommand(QByteArrayView command) {
    if (command == "state" || command == "state on") return true;
    // sliced(10) skips the ten bytes of "bytecount ", so "bytecount 5" passes and a bare
    // "bytecount " does not.
    return command.startsWith("bytecount ") && digits(command.sliced(10));
}

}  // namespace

bool isLogNoise(QByteArrayView line) {
    if (line.size() <= kStamp || line.size() > kLongestLogNoise) return false;
    if (std::count(line.begin(), line.begin() + kStamp, ' ') < 4) return false;
    QByteArrayView message = line.sliced(kStamp).trimmed();
    if (message.startsWith("MANAGEMENT: ")) message = message.sliced(12);
    if (message.startsWith(">STATE:") || message.startsWith(">BYTECOUNT:")) return true;
    static constexpr QByteArrayView kCommand = "CMD '";
    // The size test keeps the quote after "CMD '" from also counting as the closing one; the slice
    // drops both quotes, so "CMD 'state'" gives "state".
    return message.size() > kCommand.size() && message.startsWith(kCommand) &&
           message.endsWith('\'') &&
           routineCommand(message.sliced(kCommand.size(), message.size() - kCommand.size() - 1));
}

}  // namespace shell
