// The client options the engine's service lets through to openvpn, which it
// runs with the engine's rights (root's, or CAP_NET_ADMIN as the package's
// user): an allowed list, each option with a check of its arguments, one row
// each in option_rules.h.
// Everything else is refused, so that whoever may write config.ovpn cannot
// make the engine's openvpn run a program, load a library, open a device
// or write a file. Options the service does itself (the log, the pid file, the
// management interface, the tunnel's name servers) and options openvpn
// itself would skip are left out, and each one is named. Files the options
// name (ca, cert, key, tls-auth, the account ...) are read by the service
// and copied in as inline blocks: openvpn opens no path of the operator's.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <functional>

#include "platform/result.h"
#include "profile/ovpn_config.h"

namespace ovpn {

// What is copied in, at most: a file, all inline blocks together, and how
// many files one configuration may name.
inline constexpr qsizetype kMaxFileBytes = qsizetype{1} << 20;
inline constexpr qsizetype kMaxInlineBytes = qsizetype{4} << 20;
inline constexpr int kMaxFiles = 32;
// openvpn writes inline passwords and keys into its log from verb 4 on.
inline constexpr int kMaxVerb = 3;

// Reads a file the operator's configuration names, as the service may read
// it; the path is as written there. A failure's detail says why in Chinese;
// its hint, where there is one, what the operator can do.
using FileReader = std::function<platform::Result<QByteArray>(const QByteArray& path)>;
// The full path of a file the configuration names, as the operator knows it
// ("ca.crt" is "/opt/halvex/ca.crt"), for the refusals that name it.
using FileNamer = std::function<QString(const QByteArray& path)>;

// A line of the operator's file that openvpn does not get, and why.
struct LeftOut {
    int line = 0;
    QByteArray what;  // the directive, with its first argument where that names it
    QString why;
};

struct Prepared {
    // What openvpn gets: the accepted options in the order they came, every
    // file inline.
    Config config;
    // The last auth-user-pass names no account: openvpn has to ask for it,
    // through the management interface.
    bool asksForPassword = false;
    QList<LeftOut> leftOut;
    // What was changed, what is weak: a whole sentence for the log each,
    // "配置文件第<line>行的“<what>”<said>".
    struct Notice {
        int line = 0;
        QString text;
        QString what = {};  // "verb 9"
        QString said = {};  // "已改为“verb 3”：……。"
    };
    QList<Notice> notices;
};

// The most sentences reportLines() gives, however long the file: one more
// says how many lines it does not name.
inline constexpr qsizetype kMaxReportLines = 40;

// "配置文件第23行的“setenv FORWARD_COMPATIBLE”已忽略：<why>。", with
// "（共 N 行）" after "已忽略" for the first of N lines (N > 1).
QString leftOutText(const LeftOut& left, int lines = 1);
// The left-out lines and the notices in the order of their lines: one
// sentence for each kind (the same option left out for the same reason, or
// the same change), at its first line, with the number of its lines; at most
// kMaxReportLines of them, then one that counts the lines not named.
QStringList reportLines(const Prepared& prepared);

// Checks every option of the operator's file against the allowed list and
// builds what openvpn reads. Refused (Failure::Refused) at the first option
// that is not allowed, has arguments its check refuses, or names a file that
// cannot be copied in, and when what openvpn would get is a whole it refuses
// (whole_profile.h); the detail names the line, the directive and why, in
// Chinese ("第12行的指令“plugin”：不是VPN服务允许的客户端选项"), and the
// error's hint says what the operator can do. A refusal about a file the
// configuration names gives its full path (`fullPath`; without it, the name
// as written) in the detail, and as the error's path.
platform::Result<Prepared> prepareClientConfig(const Config& file, const FileReader& readFile,
                                               const FileNamer& fullPath = {});

// The names of every option the list passes on, in its order.
QList<QByteArray> allowedOptions();

}  // namespace ovpn
