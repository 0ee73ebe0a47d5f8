/*
 * The hook gathers dev and the foreign options with fromEnvironment and formats them with line,
 * using the token from its environment. The service made that token with newToken and runs each
 * output line of openvpn through parse. A line is the mark, the token, the script type, then
 * name=value words sorted by name. Each value is in Base64, so no value can hold a space and break
 * the split into words.
 */
#include "hook_line.h"

#include <sys/random.h>

#include <QList>
#include <algorithm>

namespace service::hook {

namespace {

constexpr QByteArrayView kMark = "OPENVPNSERV-HOOK";
// openvpn numbers its foreign options; far more than any server pushes.
constexpr int kMaxOptions = 1000;
constexpr qsizetype kMaxValue = 4096;

// Names are 1 to 40 of a-z, 0-9, '_' and '-': "foreign_option_3" passes, "DEV" does not.
bool isName(QByteArrayView name) {
    if (name.isEmpty() || name.size() > 40) return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace

QByteArray newToken() {
    unsigned char bytes[16] = {};
    size_t got = 0;
    // Repeats until all 16 bytes are filled, so a short read or a failed call is tried again; the
    // hex form is 32 characters.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex();
}

QByteArray line(QByteArrayView token, QByteArrayView type,
                const QHash<QByteArray, QString>& variables) {
    // Example: token "ab", type "up" and dev="tun0" give "OPENVPNSERV-HOOK ab up dev=dHVuMA==".
    QByteArray text = kMark.toByteArray() + ' ' + token.toByteArray() + ' ' + type.toByteArray();
    QList<QByteArray> names = variables.keys();
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names)
        text += ' ' + name + '=' + variables.value(name).toUtf8().toBase64();
    return text;
}

std::optional<News> parse(QByteArrayView text, QByteArrayView token) {
    if (token.isEmpty() || !text.startsWith(kMark)) return std::nullopt;
    const QList<QByteArray> words = text.toByteArray().split(' ');
    // Whole words are checked: startsWith alone would also take "OPENVPNSERV-HOOKX", and the token
    // must match exactly.
    if (words.size() < 3 || words[0] != kMark || words[1] != token || !isName(words[2]))
        return std::nullopt;
    News news{words[2], {}};
    for (qsizetype i = 3; i < words.size(); ++i) {
        const qsizetype equals = words[i].indexOf('=');
        const QByteArray name = words[i].left(equals);
        // Any malformed word, bad Base64 or value over kMaxValue rejects the whole line, not just
        // that word; a repeated name keeps its last value.
        if (equals <= 0 || !isName(name)) return std::nullopt;
        const auto value = QByteArray::fromBase64Encoding(words[i].mid(equals + 1),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        if (!value || value.decoded.size() > kMaxValue) return std::nullopt;
        news.variables.insert(name, QString::fromUtf8(value.decoded));
    }
    return news;
}

QHash<QByteArray, QString> fromEnvironment(
    const std::function<const char*(const char*)>& variable) {
    QHash<QByteArray, QString> found;
    if (const char* dev = variable("dev")) found.insert("dev", QString::fromUtf8(dev));
    // Stops at the first missing number, so foreign_option_5 is not read when _4 is absent; at
    // most kMaxOptions are taken.
    for (int n = 1; n <= kMaxOptions; ++n) {
        const QByteArray name = "foreign_option_" + QByteArray::number(n);
        const char* value = variable(name.constData());
        if (!value) break;
        found.insert(name, QString::fromUtf8(QByteArrayView(value).first(
                               std::min<qsizetype>(qstrlen(value), kMaxValue))));
    }
    return found;
}

}  // namespace service::hook
