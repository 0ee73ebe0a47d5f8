// openvpn's DNS hook (openvpnserv -dns, run by openvpn) hands the service
// what openvpn gave it: one line on openvpn's output, which the service
// reads anyway. The hook applies nothing itself: it runs as openvpn's user,
// which may change no name server of the machine. The line carries a word
// the service gave this openvpn alone, in its environment, so that no text
// of a server's inside openvpn's own lines can pass for it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <functional>
#include <optional>

namespace service::hook {

// The environment variable that holds the word.
inline constexpr char kTokenVariable[] = "OPENVPNSERV_HOOK";

struct News {
    QByteArray type;  // openvpn's script_type: "route-up", "down", ...
    // dev and foreign_option_1, _2, ... as openvpn set them.
    QHash<QByteArray, QString> variables;
};

// A new word: 32 hexadecimal digits from the kernel's random source.
QByteArray newToken();

// The hook's line (no line end) for its script type and variables.
QByteArray line(QByteArrayView token, QByteArrayView type,
                const QHash<QByteArray, QString>& variables);

// The hook's news when `text` is a line of the hook given `token`; nothing
// for any other line, a line with another word or one that is not whole.
std::optional<News> parse(QByteArrayView text, QByteArrayView token);

// What the hook passes on from openvpn's environment: dev and the
// foreign options, numbered without gaps from 1.
QHash<QByteArray, QString> fromEnvironment(const std::function<const char*(const char*)>& variable);

}  // namespace service::hook
