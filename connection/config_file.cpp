/*
 * Builds and reads back the lines of config.ovpn. configLines writes port, proto and remote first,
 * then a cipher line when the cipher text matches the list, then the edition's template lines and
 * auth-user-pass. readConfig relies on that order: it takes the four values from the first four
 * lines at fixed positions. cipherItems links the two directions, mapping between combo texts and
 * openvpn cipher names.
 */
#include "connection/config_file.h"

#include <QHostAddress>
#include <algorithm>

#include "platform/textfile.h"
#include "profile/option_checks.h"

namespace connection {

using editions::ConfigTemplate;

QStringList cipherItems(const editions::EditionProfile& profile) {
    return {profile.dialog_language == editions::Language::English ? QStringLiteral("Default")
                                                                   : QStringLiteral("默认方式"),
            QStringLiteral("AES"), QStringLiteral("BLOWFISH")};
}

std::optional<int> parsePort(const QString& text) {
    QString t = text.trimmed();
    // Worked example: " +0443 " is trimmed to "+0443", loses the '+', and gives 443.
    if (t.startsWith(u'+')) t.remove(0, 1);
    // Ten digits at most, so a long run of digits is turned away before toInt.
    if (t.isEmpty() || t.size() > 10) return std::nullopt;
    for (QChar c : t)
        if (c < u'0' || c > u'9') return std::nullopt;
    const int port = t.toInt();
    // An over-large value such as "9999999999" fails toInt, which gives 0, and is refused here.
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

QStringList templateLines(ConfigTemplate which) {
    QStringList lines{QStringLiteral("client"),
                      QStringLiteral("dev tap"),
                      QStringLiteral(";remote 192.0.2.1"),
                      QStringLiteral(";remote-random"),
                      QStringLiteral("script-security 2"),
                      QStringLiteral("float"),
                      QStringLiteral("resolv-retry infinite"),
                      QStringLiteral("nobind")};
    // Template D leaves out persist-key and persist-tun.
    if (which != ConfigTemplate::D)
        lines << QStringLiteral("persist-key") << QStringLiteral("persist-tun");
    // A uses adaptive compression; every other template uses "comp-lzo yes" and adds "auth none".
    lines << (which == ConfigTemplate::A ? QStringLiteral("comp-lzo adaptive")
                                         : QStringLiteral("comp-lzo yes"));
    lines << QStringLiteral("route-method exe") << QStringLiteral("route-delay 2");
    if (which != ConfigTemplate::A) lines << QStringLiteral("auth none");
    lines << QStringLiteral("verb 1") << QStringLiteral("ca ca.crt")
          << QStringLiteral("status-version 2") << QStringLiteral("status status");
    return lines;
}

bool serverAccepted(const QString& server) {
    for (const QChar c : server)
        if (c.unicode() > 0x7e) return false;  // also what GBK would turn into "?"
    // Every character is now at most 0x7e, so the Latin-1 bytes match the text one for one.
    const QByteArray bytes = server.toLatin1();
    if (bytes.isEmpty() || !ovpn::checks::host(bytes)) return false;
    if (bytes.contains(':')) {
        // A colon is allowed only when the whole text parses as an IPv6 address.
        QHostAddress address;
        return address.setAddress(server) && address.protocol() == QAbstractSocket::IPv6Protocol;
    }
    // For example, "a..b" yields an empty label and is refused.
    QByteArrayList labels = bytes.split('.');
    if (labels.size() > 1 && labels.back().isEmpty()) labels.removeLast();  // "example.com."
    return std::all_of(labels.begin(), labels.end(), [](const QByteArray& label) {
        return !label.isEmpty() && label.size() <= 63 && !label.startsWith('-') &&
               !label.endsWith('-');
    });
}

bool protocolAccepted(const QString& proto) {
    // Lower-cased first, so "TCP" is checked as "tcp".
    const QByteArray bytes = proto.toLower().toLatin1();
    return proto.size() == bytes.size() && ovpn::checks::protocol(bytes);
}

platform::Result<QStringList> configLines(const editions::EditionProfile& profile,
                                          const ConnectionParams& params) {
    const auto port = parsePort(params.port);
    if (!port)
        return platform::Result<QStringList>::failure(platform::Failure::Refused, params.port);
    QStringList lines;
    // A port that is not negative is written after a blank: "port  443".
    lines << QStringLiteral("port  %1").arg(*port);
    lines << QStringLiteral("proto ") + params.proto.toLower();
    lines << QStringLiteral("remote ") + params.server;
    const QStringList items = cipherItems(profile);
    // The first item differs with the dialog language, so a cipher text from another language's
    // list matches nothing and writes no cipher line.
    if (params.cipher == items[0])
        lines << QStringLiteral("cipher none");
    else if (params.cipher == items[1])
        lines << QStringLiteral("cipher AES-128-CBC");
    else if (params.cipher == items[2])
        lines << QStringLiteral("cipher BF-CBC");
    lines << templateLines(profile.config_template);
    // A one-time password counts only in an edition with hardware binding; otherwise the line
    // names pwd.txt.
    const bool otp = profile.hardware_binding && params.otp;
    lines << (otp ? QStringLiteral("auth-user-pass") : QStringLiteral("auth-user-pass pwd.txt"));
    return lines;
}

ConfigFields readConfig(const QString& path, const editions::EditionProfile& profile) {
    ConfigFields fields;
    const auto lines = platform::readTextLines(path);
    // A missing or unreadable file gives four empty fields.
    if (!lines) return fields;
    using platform::charsAt;
    // The prefixes "port  " and "proto " are six characters and "remote " and "cipher " seven; the
    // start positions 7, 7, 8 and 8 follow from them.
    fields.port = charsAt(lines->value(0), 7, 6);
    fields.proto = charsAt(lines->value(1), 7, 4);
    // The server is read whole: cutting it would change it at the next save.
    fields.server = charsAt(lines->value(2), 8);
    const QString cipher = charsAt(lines->value(3), 8, 12);
    const QStringList items = cipherItems(profile);
    // The reverse of configLines' mapping; any other cipher name leaves the field empty.
    if (cipher == QStringLiteral("none"))
        fields.cipher = items[0];
    else if (cipher == QStringLiteral("AES-128-CBC"))
        fields.cipher = items[1];
    else if (cipher == QStringLiteral("BF-CBC"))
        fields.cipher = items[2];
    return fields;
}

}  // namespace connection
