#pragma once

#include <QByteArrayView>

namespace shell {

// The engine's log lines the grid leaves out: what openvpn logs of the
// console's own routine on its management interface (from verb 3 on), the
// state queries and traffic counts the console asks for every few seconds
// ("MANAGEMENT: CMD 'state on'", "MANAGEMENT: CMD 'bytecount 5'") and the
// raw reports they bring (">STATE:...", ">BYTECOUNT:..."), which the
// console shows in its own words. `line` is a whole log line, stamp
// included, as read; only a line with a stamp of five fields qualifies.
bool isLogNoise(QByteArrayView line);

// Noise lines are never longer than this many bytes.
inline constexpr qsizetype kLongestLogNoise = 512;

}  // namespace shell
