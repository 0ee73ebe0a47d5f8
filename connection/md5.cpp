/*
 * Computes an MD5 digest of a byte string and returns it as 32 lower-case hex digits. `md5Hex`
 * feeds each full 64-byte chunk to `block`, pads the remainder into a one- or two-block tail
 * carrying the message length in bits, and then prints the four state words byte by byte, low byte
 * first. The text overload encodes the text with `platform::encodeAnsi` and hashes those bytes.
 */
#include "connection/md5.h"

#include <array>
#include <cstdint>

#include "platform/textfile.h"

namespace connection {

namespace {

constexpr std::array<uint32_t, 64> kSine{
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Four rotation amounts per round, picked by round and by `i % 4`.
constexpr std::array<int, 16> kShift{7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// The shifts passed in are 4 to 23, so both shift counts stay between 1 and 31.
constexpr uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Mixes one 64-byte block into `state`. The bytes are read as sixteen little-endian words, so
// bytes 01 02 03 04 become 0x04030201.
void block(std::array<uint32_t, 4>& state, const uint8_t* bytes) {
    uint32_t m[16];
    for (size_t i = 0; i < 16; ++i)
        m[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
               uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // Each of the four rounds of sixteen steps has its own mixing function and word order. For
        // example, step 17 is round 1, reads word (5*17+1)%16 = 6 and rotates by `kShift[5]` = 9.
        const int round = i / 16;
        switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                g = i;
                break;
            case 1:
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
                break;
        }
        const uint32_t next =
            b + rotl(a + f + kSine[static_cast<size_t>(i)] + m[g],
                     kShift[static_cast<size_t>(round) * 4 + static_cast<size_t>(i % 4)]);
        // The four working words shift one place each step, with `next` entering as the new `b`.
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the incoming state rather than replacing it, so blocks chain.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

QString md5Hex(QByteArrayView bytes) {
    std::array<uint32_t, 4> state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype offset = 0;
    // Only whole 64-byte blocks are hashed here; for a 64-byte input the loop runs once and the
    // remainder is empty.
    for (; offset + 64 <= size; offset += 64) block(state, data + offset);

    // Padding: 0x80, zeros up to 56 modulo 64, then the bit length.
    uint8_t tail[128] = {};
    const qsizetype rest = size - offset;
    for (qsizetype i = 0; i < rest; ++i) tail[i] = data[offset + i];
    tail[rest] = 0x80;
    // The remainder, the 0x80 byte and the 8-byte length must fit. A 3-byte remainder fits in 64
    // bytes with the length at byte 56, while a remainder of 56 or more needs 128 bytes with the
    // length at byte 120.
    const qsizetype tailSize = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(size) * 8;
    // The bit length is stored low byte first; 3 input bytes give 24 in the first length byte.
    for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = uint8_t(bits >> (8 * i));
    for (qsizetype i = 0; i < tailSize; i += 64) block(state, tail + i);

    static constexpr char kHex[] = "0123456789abcdef";
    QString out;
    out.reserve(32);
    for (uint32_t word : state)
        for (int i = 0; i < 4; ++i) {
            // Each word is printed low byte first, so a word 0x04030201 gives "01020304".
            const uint8_t byte = uint8_t(word >> (8 * i));
            out.append(QLatin1Char(kHex[byte >> 4])).append(QLatin1Char(kHex[byte & 15]));
        }
    return out;
}

QString md5Hex(QStringView text) { return md5Hex(platform::encodeAnsi(text)); }

}  // namespace connection
