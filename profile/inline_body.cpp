/*
 * Checks and builds block bodies: inlineText tests text line by line and returns it with a final
 * line feed, base64Lines wraps binary bytes, and isBase64Text tests a body's characters.
 */
#include "profile/inline_body.h"

#include <QByteArrayView>
#include <QString>
#include <algorithm>

#include "profile/option_checks.h"
#include "profile/ovpn_config.h"

namespace ovpn {

namespace {

platform::Result<QByteArray> refused(const QString& why) {
    return platform::Result<QByteArray>::failure(platform::Failure::Refused, why);
}

}  // namespace

platform::Result<QByteArray> inlineText(QByteArray bytes) {
    if (bytes.contains('\0')) return refused(QStringLiteral("含有空字符（NUL）"));
    // The added line feed gives every pass of the loop one to find. Without it, indexOf would
    // return -1 on the last line and first(-1) would be out of range. Empty input stays empty and
    // passes.
    if (!bytes.isEmpty() && !bytes.endsWith('\n')) bytes += '\n';
    for (QByteArrayView rest(bytes); !rest.isEmpty();) {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView line = rest.first(end);
        if (line.size() > kMaxLine)
            return refused(QStringLiteral("有一行超过%1字节").arg(kMaxLine));
        if (bodyLineMayEndBlock(line)) return refused(QStringLiteral("有一行以“</”开头"));
        rest = rest.sliced(end + 1);
    }
    return bytes;
}

QByteArray base64Lines(const QByteArray& bytes) {
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    // Each 64-character slice ends with its own line feed: 100 bytes encode to 136 characters,
    // which gives lines of 64, 64 and 8.
    for (qsizetype i = 0; i < encoded.size(); i += 64) out += encoded.mid(i, 64) + '\n';
    return out;
}

bool isBase64Text(const QByteArray& body) {
    return std::all_of(body.begin(), body.end(), [](char c) {
        return checks::alnum(c) || c == '+' || c == '/' || c == '=' || c == '\n' || c == '\r';
    });
}

}  // namespace ovpn
