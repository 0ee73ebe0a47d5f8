#include "profile/client_options.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <string_view>

#include "profile/option_checks.h"
#include "profile/tunnel_dns.h"
#include "profile/whole_profile.h"

namespace ovpn {

namespace {

using namespace checks;
using Check = bool (*)(const Args&);

// ---- the table -----------------------------------------------------------------

enum class Use {
    Pass,         // as it is
    LeftOut,      // never passed on: the service does it itself, or it means
                  // nothing here; the rule's `expects` says why
    Quiet,        // left out without a word: see kQuiet
    File,         // the file it names goes inline
    TlsAuth,      // the file goes inline, the direction becomes key-direction
    Account,      // the first two lines of the file go inline
    HttpProxy,    // an account file goes inline as http-proxy-user-pass
    Setenv,       // a few kinds, each its own way
    Optional,     // ignore-unknown-option: what it names may be left out
    Script,       // a resolver helper is left out, any other program refused
    DhcpOption,   // name servers and domains, checked as the DNS hook checks them
    Dev,          // "tun0" becomes "tun": the kernel names the device
    Verb,         // at most kMaxVerb
    Gone,         // openvpn 2.6 refuses it too
    Fingerprint,  // as arguments or an inline block of fingerprints
};
enum Where { Global = 1, InConnection = 2, Both = 3 };

struct Rule {
    std::string_view name;
    Check check;
    std::string_view expects;  // for the log: what the check wants, or why it is left out
    Use use = Use::Pass;
    int where = Global;
    FileUse file = FileUse::Text;
};

constexpr std::string_view kOwnLog = "VPN服务自己写日志，openvpn 不另写文件";
constexpr std::string_view kOwnProcess = "VPN服务自己管理 openvpn 的进程、身份和管理接口";
constexpr std::string_view kOwnDns = "VPN服务自己设置隧道的DNS，不运行配置文件中的脚本";
constexpr std::string_view kWindows = "只对 Windows 有意义";
constexpr std::string_view kIgnored = "openvpn 2.6 已不再使用它";
// Left out, and not named in the log: lines whose leaving out changes
// nothing the operator would notice here. The console writes them into every
// config.ovpn from its template, so a sentence on each at every start would
// tell the operator of nothing they did or could change, and bury what their
// own lines need to hear. `script-security` only permits programs, and each
// line naming one is named or refused by itself; `route-method` picks how
// Windows sets routes; `status` and `status-version` ask for a status file
// that nothing here reads (the console asks the engine itself).
constexpr std::string_view kQuiet = "";

constexpr Rule kRules[] = {
    // the client's role and the device
    {"client", none, "不带参数"},
    {"tls-client", none, "不带参数"},
    {"pull", none, "不带参数"},
    {"dev", dev, "tun 或 tap（可带编号）", Use::Dev},
    {"dev-type", devType, "tun 或 tap"},
    {"topology", topology, "net30、p2p 或 subnet"},
    {"persist-key", none, "不带参数"},
    {"persist-tun", none, "不带参数"},
    {"persist-remote-ip", none, "不带参数"},
    {"persist-local-ip", none, "不带参数"},
    // the server and the path to it
    {"remote", remote, "主机 [端口 [协议]]", Use::Pass, Both},
    {"proto", proto, "udp、tcp、tcp-client 等", Use::Pass, Both},
    {"port", onePort, "1–65535 的端口", Use::Pass, Both},
    {"rport", onePort, "1–65535 的端口", Use::Pass, Both},
    {"lport", ownPort, "0 或 1024–65535 的端口", Use::Pass, Both},
    {"nobind", none, "不带参数", Use::Pass, Both},
    {"float", none, "不带参数", Use::Pass, Both},
    {"remote-random", none, "不带参数"},
    {"remote-random-hostname", none, "不带参数"},
    {"resolv-retry", resolvRetry, "infinite 或秒数"},
    {"connect-retry", anyNumbers, "秒数 [最长秒数]", Use::Pass, Both},
    {"connect-retry-max", oneNumber, "次数"},
    {"connect-timeout", oneNumber, "秒数", Use::Pass, Both},
    {"server-poll-timeout", oneNumber, "秒数", Use::Pass, Both},
    {"explicit-exit-notify", optionalNumber, "[次数]", Use::Pass, Both},
    {"http-proxy", httpProxy, "主机 端口 [帐号文件|auto|auto-nct] [none|basic|ntlm|ntlm2]",
     Use::HttpProxy, Both},
    {"http-proxy-option", httpProxyOption, "VERSION、AGENT 或 CUSTOM-HEADER 及其值", Use::Pass,
     Both},
    {"http-proxy-user-pass", onePath, "帐号文件", Use::Account},
    {"socks-proxy", socksProxy, "主机 端口（不带帐号文件）", Use::Pass, Both},
    // ciphers and compression
    {"cipher", oneCipher, "一个加密算法名"},
    {"data-ciphers", cipherList, "以冒号分隔的加密算法名"},
    {"ncp-ciphers", cipherList, "以冒号分隔的加密算法名"},
    {"data-ciphers-fallback", oneCipher, "一个加密算法名"},
    {"auth", oneCipher, "一个摘要算法名"},
    {"providers", providers, "legacy、default、base 或 fips"},
    {"comp-lzo", compLzo, "yes、no 或 adaptive"},
    {"compress", compress, "lzo、lz4、lz4-v2、stub、stub-v2 或 migrate"},
    {"allow-compression", allowCompression, "yes、no 或 asym"},
    // TLS, certificates and keys
    {"ca", onePath, "一个文件", Use::File},
    {"cert", onePath, "一个文件", Use::File},
    {"key", onePath, "一个文件", Use::File},
    {"extra-certs", onePath, "一个文件", Use::File},
    {"pkcs12", onePath, "一个文件", Use::File, Global, FileUse::Binary},
    {"tls-auth", tlsAuth, "文件 [0|1]", Use::TlsAuth},
    {"key-direction", keyDirection, "0 或 1"},
    {"tls-crypt", onePath, "一个文件", Use::File},
    {"tls-crypt-v2", onePath, "一个文件", Use::File},
    {"crl-verify", crlVerify, "一个文件（不能是文件夹）", Use::File},
    {"peer-fingerprint", oneFingerprint, "SHA-256 指纹（32组以冒号分隔的十六进制数）",
     Use::Fingerprint},
    {"remote-cert-tls", remoteCertTls, "server"},
    {"ns-cert-type", nsCertType, "server"},
    {"remote-cert-ku", certKu, "十六进制的密钥用法"},
    {"remote-cert-eku", oneText, "扩展密钥用法"},
    {"verify-x509-name", verifyName, "名称 [subject|name|name-prefix]"},
    {"tls-version-min", tlsVersion, "1.0–1.3 [or-highest]"},
    {"tls-version-max", tlsVersionMax, "1.0–1.3"},
    {"tls-cipher", cipherList, "以冒号分隔的算法名"},
    {"tls-ciphersuites", cipherList, "以冒号分隔的算法名"},
    {"tls-groups", cipherList, "以冒号分隔的曲线名"},
    {"tls-timeout", oneNumber, "秒数"},
    {"hand-window", oneNumber, "秒数"},
    {"tran-window", oneNumber, "秒数"},
    {"reneg-sec", anyNumbers, "秒数 [秒数]"},
    {"reneg-bytes", oneNumber, "字节数"},
    {"reneg-pkts", oneNumber, "包数"},
    {"replay-window", anyNumbers, "包数 [秒数]"},
    {"mute-replay-warnings", none, "不带参数"},
    {"disable-occ", none, "不带参数"},
    // the account
    {"auth-user-pass", account, "[帐号文件]", Use::Account},
    {"auth-nocache", none, "不带参数"},
    {"auth-retry", authRetry, "none、nointeract 或 interact"},
    {"static-challenge", staticChallenge, "提示文字 0|1"},
    {"push-peer-info", none, "不带参数"},
    {"setenv", any, "", Use::Setenv},
    // routes, name servers and the tunnel
    {"route", route, "网络 [掩码 [网关 [跃点]]]"},
    {"route-ipv6", routeIpv6, "网络/前缀 [网关 [跃点]]"},
    {"route-metric", oneNumber, "跃点数"},
    {"route-delay", anyNumbers, "[秒数 [秒数]]"},
    {"route-nopull", none, "不带参数"},
    {"redirect-gateway", redirect, "def1、local、bypass-dhcp 等标志"},
    {"redirect-private", redirect, "def1、local、bypass-dhcp 等标志"},
    {"pull-filter", pullFilter, "accept|ignore|reject 文本"},
    {"dhcp-option", any, "", Use::DhcpOption},
    {"ifconfig-nowarn", none, "不带参数"},
    {"keepalive", keepalive, "两个秒数"},
    {"ping", oneNumber, "秒数"},
    {"ping-restart", oneNumber, "秒数"},
    {"ping-exit", oneNumber, "秒数"},
    {"ping-timer-rem", none, "不带参数"},
    {"inactive", anyNumbers, "秒数 [字节数]"},
    {"mssfix", mssfix, "[字节数 [mtu|fixed]]", Use::Pass, Both},
    {"tun-mtu", oneNumber, "字节数", Use::Pass, Both},
    {"tun-mtu-extra", oneNumber, "字节数", Use::Pass, Both},
    {"link-mtu", oneNumber, "字节数", Use::Pass, Both},
    {"fragment", fragment, "字节数 [mtu]", Use::Pass, Both},
    {"sndbuf", oneNumber, "字节数"},
    {"rcvbuf", oneNumber, "字节数"},
    {"txqueuelen", oneNumber, "包数"},
    {"fast-io", none, "不带参数"},
    {"passtos", none, "不带参数"},
    {"up-delay", none, "不带参数"},
    // the log
    {"verb", verb, "0–11", Use::Verb},
    {"mute", oneNumber, "条数"},
    // programs: only the resolver helpers, and those are left out
    {"up", command, "一个程序", Use::Script},
    {"down", command, "一个程序", Use::Script},
    {"route-up", command, "一个程序", Use::Script},
    {"route-pre-down", command, "一个程序", Use::Script},
    {"ignore-unknown-option", optionNames, "选项名", Use::Optional},
    // left out without a word
    {"script-security", any, kQuiet, Use::Quiet, Both},
    {"route-method", any, kQuiet, Use::Quiet, Both},
    {"status", any, kQuiet, Use::Quiet, Both},
    {"status-version", any, kQuiet, Use::Quiet, Both},
    // left out: the service does these itself, or they mean nothing here
    {"down-pre", any, kOwnDns, Use::LeftOut, Both},
    {"log", any, kOwnLog, Use::LeftOut, Both},
    {"log-append", any, kOwnLog, Use::LeftOut, Both},
    {"suppress-timestamps", any, kOwnLog, Use::LeftOut, Both},
    {"machine-readable-output", any, kOwnLog, Use::LeftOut, Both},
    {"writepid", any, kOwnProcess, Use::LeftOut, Both},
    {"daemon", any, kOwnProcess, Use::LeftOut, Both},
    {"management", any, kOwnProcess, Use::LeftOut, Both},
    {"user", any, kOwnProcess, Use::LeftOut, Both},
    {"group", any, kOwnProcess, Use::LeftOut, Both},
    {"chroot", any, kOwnProcess, Use::LeftOut, Both},
    {"cd", any, kOwnProcess, Use::LeftOut, Both},
    {"mlock", any, kOwnProcess, Use::LeftOut, Both},
    {"nice", any, kOwnProcess, Use::LeftOut, Both},
    {"block-outside-dns", any, kWindows, Use::LeftOut, Both},
    {"register-dns", any, kWindows, Use::LeftOut, Both},
    {"tun-ipv6", any, kIgnored, Use::LeftOut, Both},
    {"http-proxy-retry", any, kIgnored, Use::LeftOut, Both},
    {"max-routes", any, kIgnored, Use::LeftOut, Both},
    {"push", any, "只对服务器有意义", Use::LeftOut, Both},
    // gone from openvpn 2.6: it refuses them itself
    {"ncp-disable", any, "", Use::Gone, Both},
    {"tls-remote", any, "", Use::Gone, Both},
    {"key-method", any, "", Use::Gone, Both},
    {"keysize", any, "", Use::Gone, Both},
};

std::string_view viewOf(const QByteArray& s) {
    return {s.constData(), static_cast<std::size_t>(s.size())};
}

const Rule* ruleFor(const QByteArray& name) {
    // Every management-* option goes with the management interface.
    const QByteArray key = name.startsWith("management-") ? QByteArray("management") : name;
    for (const Rule& rule : kRules)
        if (rule.name == viewOf(key)) return &rule;
    return nullptr;
}

QString shown(const QByteArray& s) { return QString::fromUtf8(s.left(64)); }

// A data channel cipher with its own integrity check ("?" marks one openvpn
// may skip).
bool checksItself(const QByteArray& cipher) {
    const QByteArray name = (cipher.startsWith('?') ? cipher.mid(1) : cipher).toUpper();
    return name.endsWith("-GCM") || name == "CHACHA20-POLY1305";
}

// "（共 5 行）" after the first of several lines of a kind.
QString linesText(int lines) {
    return lines > 1 ? QStringLiteral("（共 %1 行）").arg(lines) : QString();
}

QString noticeText(const Prepared::Notice& notice, int lines) {
    return QStringLiteral("配置文件第%1行的“%2”%3%4")
        .arg(notice.line)
        .arg(notice.what, linesText(lines), notice.said);
}

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const QString kRemoveLine = QStringLiteral("请删除这一行后再启动。");
const QString kFixLine = QStringLiteral("请按上面的要求改正这一行后再启动。");
const QString kRemoveOrImport = QStringLiteral(
    "请删除这一行；如果这是从别处得到的配置文件，可以用控制台的“导入配置文件...”"
    "检查并导入它。");

// Lines of a file that go between tags: each short enough for openvpn to
// read whole, no NUL, none that could end the block; a line feed at the end.
platform::Result<QByteArray> inlineText(QByteArray bytes) {
    if (bytes.contains('\0'))
        return platform::Result<QByteArray>::failure(platform::Failure::Refused,
                                                     QStringLiteral("含有空字符（NUL）"));
    if (!bytes.isEmpty() && !bytes.endsWith('\n')) bytes += '\n';
    for (QByteArrayView rest(bytes); !rest.isEmpty();) {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView line = rest.first(end);
        if (line.size() > kMaxLine)
            return platform::Result<QByteArray>::failure(
                platform::Failure::Refused, QStringLiteral("有一行超过%1字节").arg(kMaxLine));
        if (bodyLineMayEndBlock(line))
            return platform::Result<QByteArray>::failure(platform::Failure::Refused,
                                                         QStringLiteral("有一行以“</”开头"));
        rest = rest.sliced(end + 1);
    }
    return bytes;
}

// The user name and password: the first two lines, without their ends.
platform::Result<QByteArray> inlineAccount(const QByteArray& bytes) {
    QByteArrayList lines = bytes.split('\n');
    QByteArray body;
    for (qsizetype i = 0; i < 2 && i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        if (i == lines.size() - 1 && line.isEmpty()) break;  // nothing after the last line feed
        body += line + '\n';
    }
    return inlineText(body);
}

QByteArray base64Lines(const QByteArray& bytes) {
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); i += 64) out += encoded.mid(i, 64) + '\n';
    return out;
}

bool isBase64Text(const QByteArray& body) {
    return std::all_of(body.begin(), body.end(), [](char c) {
        return alnum(c) || c == '+' || c == '/' || c == '=' || c == '\n' || c == '\r';
    });
}

Option inlined(const Option& from, const QByteArray& name, QByteArray body) {
    Option option;
    option.line = from.line;
    option.name = name;
    option.inlined = true;
    option.body = std::move(body);
    return option;
}

Option plain(const Option& from, const QByteArray& name, QByteArrayList args = {}) {
    Option option;
    option.line = from.line;
    option.name = name;
    option.args = std::move(args);
    return option;
}

// ---- building what openvpn reads ------------------------------------------------

struct Builder {
    Builder(const FileReader& reader, const FileNamer& namer) : readFile(reader), fullPath(namer) {}

    const FileReader& readFile;
    const FileNamer& fullPath;
    Prepared prepared;
    // Options an ignore-unknown-option line named: left out, not refused,
    // where the list does not take them.
    QSet<QByteArray> optional;
    int files = 0;
    qsizetype inlineBytes = 0;
    // Why the last option was refused, for one that may be left out instead.
    QString lastWhy;

    platform::Error refuse(const Option& option, const QString& why, const QString& hint) {
        lastWhy = why;
        platform::Error error(
            platform::Failure::Refused,
            QStringLiteral("第%1行的指令“%2”：%3").arg(option.line).arg(shown(option.name), why));
        error.hint = hint;
        return error;
    }

    void leaveOut(const Option& option, const QByteArray& what, const QString& why) {
        prepared.leftOut << LeftOut{option.line, what, why};
    }

    void notice(const Option& option, const QString& what, const QString& text) {
        Prepared::Notice told{option.line, {}, what.left(80), text};
        told.text = noticeText(told, 1);
        prepared.notices << told;
    }

    platform::Result<void> add(const Option& option, bool inConnection, QList<Option>& out) {
        const qsizetype before = out.size();
        platform::Result<void> added =
            option.isConnection() ? addConnection(option, inConnection, out)
            : optional.contains(option.name)
                ? addOptional(option, inConnection, out, option.name,
                              QStringLiteral("ignore-unknown-option 注明没有它也能连接"))
                : addPlain(option, inConnection, out);
        if (!added) return added;
        return checkWritable(option, out.mid(before));
    }

    // A line that fits openvpn's bound as its author wrote it may not once
    // written with quotes: refused here, on the author's line, rather than
    // when the service writes openvpn's file.
    platform::Result<void> checkWritable(const Option& option, const QList<Option>& taken) {
        if (const auto text = write(Config{taken}); !text)
            return refuse(option, QStringLiteral("无法写入 openvpn 的配置：%1").arg(text.detail()),
                          kFixLine);
        return {};
    }

    platform::Result<void> addConnection(const Option& option, bool inConnection,
                                         QList<Option>& out) {
        if (inConnection)
            return refuse(option, QStringLiteral("<connection> 块里不能再有 <connection> 块"),
                          kRemoveLine);
        Option block = option;
        block.block.clear();
        for (const Option& inner : option.block)
            if (auto added = add(inner, true, block.block); !added) return added;
        out << block;
        return {};
    }

    // An option its author marked as one the profile works without: taken
    // as any other where the list allows it, else left out, never passed.
    platform::Result<void> addOptional(const Option& option, bool inConnection, QList<Option>& out,
                                       const QByteArray& what, const QString& because) {
        QList<Option> taken;
        const qsizetype before = prepared.leftOut.size();
        if (const auto added = addPlain(option, inConnection, taken); !added) {
            leaveOut(option, what, QStringLiteral("%1（%2）").arg(lastWhy, because));
            return {};
        }
        // Named as its author wrote it.
        for (qsizetype i = before; i < prepared.leftOut.size(); ++i)
            prepared.leftOut[i].what = what;
        out << taken;
        return {};
    }

    platform::Result<void> addPlain(const Option& option, bool inConnection, QList<Option>& out) {
        const Rule* rule = ruleFor(option.name);
        if (!rule)
            return refuse(option, QStringLiteral("不是VPN服务允许的客户端选项"), kRemoveOrImport);
        if (rule->use == Use::Quiet) return {};
        if (rule->use == Use::LeftOut) {
            leaveOut(option, option.name, fromView(rule->expects));
            return {};
        }
        if (rule->use == Use::Gone)
            return refuse(option, QStringLiteral("openvpn 2.6 不再支持该选项"),
                          option.name == "tls-remote"
                              ? QStringLiteral("请改用“verify-x509-name 名称 subject”核对服务器的"
                                               "证书，或删除这一行后再启动。")
                              : kRemoveLine);
        if (inConnection && !(rule->where & InConnection))
            return refuse(option, QStringLiteral("不能用在 <connection> 块中"), kRemoveLine);
        if (!inConnection && !(rule->where & Global))
            return refuse(option, QStringLiteral("只能用在 <connection> 块中"), kRemoveLine);
        if (option.inlined) return addInline(*rule, option, out);
        if (!rule->check(option.args))
            return refuse(option,
                          QStringLiteral("参数不符合要求（应为：%1）").arg(fromView(rule->expects)),
                          kFixLine);
        return apply(*rule, option, inConnection, out);
    }

    platform::Result<void> apply(const Rule& rule, const Option& option, bool inConnection,
                                 QList<Option>& out) {
        switch (rule.use) {
            case Use::File:
            case Use::TlsAuth:
                return addFile(rule, option, out);
            case Use::Account:
                return addAccount(option, inConnection, out);
            case Use::HttpProxy:
                return addHttpProxy(option, inConnection, out);
            case Use::Setenv:
                return addSetenv(option, inConnection, out);
            case Use::Optional:
                for (const QByteArray& name : option.args) optional.insert(name);
                leaveOut(option, option.name,
                         QStringLiteral("VPN服务不认识或不允许的、它列出的选项将被忽略"));
                return {};
            case Use::Script:
                return addScript(option);
            case Use::DhcpOption:
                return addDhcpOption(option, out);
            case Use::Dev:
                return addDev(option, out);
            case Use::Verb:
                return addVerb(option, out);
            default:
                remarkOn(option);
                out << option;
                return {};
        }
    }

    // What is weak in an option that is passed on.
    void remarkOn(const Option& option) {
        const QByteArray value = option.args.value(0).toLower();
        const QString shownLine = shown(option.name + ' ' + option.args.value(0));
        if (option.name == "ns-cert-type")
            notice(option, shownLine, QStringLiteral("已过时，建议改用“remote-cert-tls server”。"));
        else if (option.name == "cipher" && value == "none")
            notice(option, shownLine,
                   QStringLiteral("：数据通道不加密，任何人都能看到隧道里的数据。"));
        else if (option.name == "data-ciphers" && value.split(':').contains("none"))
            notice(option, shownLine, QStringLiteral("：允许不加密的数据通道。"));
    }

    // `auth none` leaves the data channel without an integrity check only
    // where it may run on a cipher without one of its own (none but GCM and
    // ChaCha20-Poly1305 have one). openvpn 2.6 as a client that pulls runs
    // on a cipher of data-ciphers (its own list: AES-256-GCM, AES-128-GCM,
    // CHACHA20-POLY1305) or on data-ciphers-fallback, and ignores `cipher`;
    // without pull, on `cipher` (BF-CBC when none is given). So the console's
    // own `auth none` beside `cipher AES-128-CBC` says nothing, and a profile
    // that lets a CBC cipher carry the data hears it.
    void remarkOnDigest() {
        const Option* digest = nullptr;
        bool pull = false;
        QByteArrayList ciphers{"AES-256-GCM", "AES-128-GCM", "CHACHA20-POLY1305"};
        QByteArrayList fallback;
        QByteArray cipher = "BF-CBC";
        for (const Option& option : prepared.config.options) {
            const QByteArray value = option.args.value(0);
            if (option.name == "auth") digest = &option;
            if (option.name == "client" || option.name == "pull") pull = true;
            if ((option.name == "data-ciphers" || option.name == "ncp-ciphers") && !value.isEmpty())
                ciphers = value.split(':');
            if (option.name == "data-ciphers-fallback" && !value.isEmpty()) fallback = {value};
            if (option.name == "cipher" && !value.isEmpty()) cipher = value;
        }
        if (!digest || digest->args.value(0).toLower() != "none") return;
        const QByteArrayList carriers = pull ? ciphers + fallback : QByteArrayList{cipher};
        if (std::all_of(carriers.begin(), carriers.end(), checksItself)) return;
        notice(*digest, QStringLiteral("auth none"),
               QStringLiteral("：数据通道不做完整性验证，数据可能在途中被篡改。"));
    }

    platform::Result<void> countInline(const Option& option, qsizetype size) {
        inlineBytes += size;
        if (inlineBytes > kMaxInlineBytes)
            return refuse(option,
                          QStringLiteral("内嵌的内容合计超过%1 MiB").arg(kMaxInlineBytes >> 20),
                          QStringLiteral("请减少配置文件引用的证书和密钥文件。"));
        return {};
    }

    platform::Result<QByteArray> fileBody(const Option& option, const QByteArray& name,
                                          FileUse use) {
        if (++files > kMaxFiles)
            return refuse(option, QStringLiteral("引用的文件超过%1个").arg(kMaxFiles),
                          QStringLiteral("请减少配置文件引用的文件。"));
        const platform::Result<QByteArray> bytes = readFile(name);
        if (!bytes) return unreadable(option, name, bytes.error());
        platform::Result<QByteArray> body = use == FileUse::Account ? inlineAccount(*bytes)
                                            : use == FileUse::Binary
                                                ? platform::Result<QByteArray>(base64Lines(*bytes))
                                                : inlineText(*bytes);
        if (!body) {
            platform::Error error = refuse(option, aboutFile(name, body.detail()),
                                           QStringLiteral("请改正文件 %1。").arg(named(name)));
            error.path = named(name);
            return error;
        }
        if (auto counted = countInline(option, body->size()); !counted) return counted.error();
        return body;
    }

    // A file the operator knows by its full path.
    QString named(const QByteArray& name) const { return fullPath ? fullPath(name) : shown(name); }

    // "所指的文件“ca.crt”<why>（即 /opt/halvex/ca.crt）": as written, and
    // where it is when that says more.
    QString aboutFile(const QByteArray& name, const QString& why) const {
        QString text = QStringLiteral("所指的文件“%1”%2").arg(shown(name), why);
        if (named(name) != shown(name)) text += QStringLiteral("（即 %1）").arg(named(name));
        return text;
    }

    // A file that cannot be read: the refusal is about that file. Only the
    // VPN's administrator has the CA's certificate to give.
    platform::Error unreadable(const Option& option, const QByteArray& name,
                               const platform::Error& why) {
        platform::Error error = refuse(option, aboutFile(name, why.detail), why.hint);
        error.path = named(name);
        const bool missing =
            why.why == platform::Failure::NotFound || why.why == platform::Failure::NoFolder;
        if (option.name == "ca" && why.why != platform::Failure::Refused &&
            (missing || why.hint.isEmpty()))
            error.hint = QStringLiteral("请向VPN管理员索取CA证书，保存为 %1。").arg(named(name));
        return error;
    }

    platform::Result<void> addFile(const Rule& rule, const Option& option, QList<Option>& out) {
        auto body = fileBody(option, option.args[0], rule.file);
        if (!body) return body.error();
        out << inlined(option, option.name, std::move(*body));
        if (rule.use == Use::TlsAuth && option.args.size() > 1)
            out << plain(option, "key-direction", {option.args[1]});
        return {};
    }

    platform::Result<void> addAccount(const Option& option, bool inConnection, QList<Option>& out) {
        if (!inConnection && option.name == "auth-user-pass")
            prepared.asksForPassword = option.args.isEmpty();
        if (option.args.isEmpty()) {
            out << option;
            return {};
        }
        auto body = fileBody(option, option.args[0], FileUse::Account);
        if (!body) return body.error();
        out << inlined(option, option.name, std::move(*body));
        return {};
    }

    platform::Result<void> addHttpProxy(const Option& option, bool inConnection,
                                        QList<Option>& out) {
        const bool namesFile = option.args.size() >= 3 && !option.args[2].isEmpty() &&
                               !oneOf(option.args[2], {"auto", "auto-nct"});
        if (!namesFile) {
            out << option;
            return {};
        }
        if (option.args[2] == "stdin")
            return refuse(option, QStringLiteral("VPN服务没有终端，不能从 stdin 读取帐号"),
                          kFixLine);
        if (inConnection)
            return refuse(option,
                          QStringLiteral("在 <connection> 块中不能使用帐号文件，请改用 "
                                         "http-proxy-user-pass"),
                          kFixLine);
        auto body = fileBody(option, option.args[2], FileUse::Account);
        if (!body) return body.error();
        Option proxy = option;
        proxy.args[2] = QByteArray();
        if (proxy.args.size() < 4) proxy.args << "basic";
        out << proxy << inlined(option, "http-proxy-user-pass", std::move(*body));
        return {};
    }

    platform::Result<void> addSetenv(const Option& option, bool inConnection, QList<Option>& out) {
        const QByteArray name = option.args.value(0);
        const QByteArray what = "setenv " + name;
        if (name == "opt" && option.args.size() >= 2) {
            const Option inner = plain(option, option.args[1], option.args.mid(2));
            return addOptional(inner, inConnection, out, what + ' ' + inner.name,
                               QStringLiteral("setenv opt 注明没有它也能连接"));
        }
        if (name == "FORWARD_COMPATIBLE" || name == "CLIENT_CERT") {
            leaveOut(option, what, QStringLiteral("只对其他客户端程序有意义"));
            return {};
        }
        if (name == "PUSH_PEER_INFO") {
            out << plain(option, "push-peer-info");
            return {};
        }
        if (option.args.size() == 2 && userVariable(name) && text(option.args[1])) {
            out << option;
            return {};
        }
        return refuse(option,
                      QStringLiteral("只允许 setenv opt、setenv PUSH_PEER_INFO 和名为 UV_… "
                                     "的变量（值为不含控制字符的文字）"),
                      kRemoveLine);
    }

    platform::Result<void> addScript(const Option& option) {
        if (resolverHelper(option.args[0])) {
            leaveOut(option, option.name, fromView(kOwnDns));
            return {};
        }
        return refuse(
            option, QStringLiteral("程序会带着VPN服务的权限运行，VPN服务不运行配置文件指定的程序"),
            QStringLiteral("请删除这一行；隧道的DNS由VPN服务自己设置。"));
    }

    platform::Result<void> addDhcpOption(const Option& option, QList<Option>& out) {
        const QByteArray kind = option.args.value(0);
        const QByteArray what = "dhcp-option " + kind;
        const bool server = kind == "DNS" || kind == "DNS6";
        const bool domain =
            oneOf(kind, {"DOMAIN", "DOMAIN-SEARCH", "ADAPTER_DOMAIN_SUFFIX", "DOMAIN-ROUTE"});
        if (!server && !domain) {
            leaveOut(option, what, fromView(kWindows));
            return {};
        }
        // "DOMAIN-ROUTE ." (every name) is for the DNS hook to take or not:
        // it takes it only while the tunnel carries the default route.
        const bool everyName = kind == "DOMAIN-ROUTE" && option.args.value(1) == ".";
        const bool valid =
            option.args.size() == 2 &&
            (server ? nameServer(option.args[1])
                    : everyName || tunnel_dns::isDomainName(QString::fromLatin1(option.args[1])));
        if (!valid)
            return refuse(option,
                          server ? QStringLiteral("不是可用的DNS服务器地址（不能是本机、链路"
                                                  "本地、组播或保留的地址）")
                                 : QStringLiteral("不是有效的域名"),
                          kFixLine);
        out << option;
        return {};
    }

    platform::Result<void> addDev(const Option& option, QList<Option>& out) {
        const QByteArray kind = option.args[0].left(3);
        if (option.args[0] != kind)
            notice(option, shown("dev " + option.args[0]),
                   QStringLiteral("已改为“dev %1”：虚拟网卡的名称由系统分配，不会占用其他程序的"
                                  "网卡。")
                       .arg(shown(kind)));
        out << plain(option, "dev", {kind});
        return {};
    }

    platform::Result<void> addVerb(const Option& option, QList<Option>& out) {
        if (option.args[0].toInt() <= kMaxVerb) {
            out << option;
            return {};
        }
        notice(option, shown("verb " + option.args[0]),
               QStringLiteral("已改为“verb %1”：openvpn 从4级起会把帐号、密码和密钥写进日志。")
                   .arg(kMaxVerb));
        out << plain(option, "verb", {QByteArray::number(kMaxVerb)});
        return {};
    }

    platform::Result<void> addInline(const Rule& rule, const Option& option, QList<Option>& out) {
        const bool takesBlock = rule.use == Use::File || rule.use == Use::TlsAuth ||
                                rule.use == Use::Account || rule.use == Use::Fingerprint;
        if (!takesBlock) return refuse(option, QStringLiteral("不能写成内嵌块"), kRemoveLine);
        platform::Result<QByteArray> body =
            rule.use == Use::Account ? inlineAccount(option.body) : inlineText(option.body);
        if (body && rule.file == FileUse::Binary && !isBase64Text(*body))
            body = platform::Result<QByteArray>::failure(platform::Failure::Refused,
                                                         QStringLiteral("不是 base64 文本"));
        if (body && rule.use == Use::Fingerprint && !fingerprintLines(*body))
            body = platform::Result<QByteArray>::failure(
                platform::Failure::Refused, QStringLiteral("不是每行一个 SHA-256 指纹"));
        if (!body) return refuse(option, QStringLiteral("内嵌内容%1").arg(body.detail()), kFixLine);
        if (auto counted = countInline(option, body->size()); !counted) return counted;
        if (option.name == "auth-user-pass") prepared.asksForPassword = false;
        out << inlined(option, option.name, std::move(*body));
        return {};
    }
};

}  // namespace

QString leftOutText(const LeftOut& left, int lines) {
    return QStringLiteral("配置文件第%1行的“%2”已忽略%3：%4。")
        .arg(left.line)
        .arg(shown(left.what), linesText(lines), left.why);
}

QStringList reportLines(const Prepared& prepared) {
    // One sentence for each kind of line: the same option left out for the
    // same reason, or changed the same way, is named at its first line with
    // the count, so that a long file writes no more into the log at each
    // start than a short one.
    struct Kind {
        int line = 0;
        int count = 0;
        const LeftOut* left = nullptr;
        const Prepared::Notice* notice = nullptr;
    };
    QList<Kind> kinds;
    QHash<QString, qsizetype> byKey;
    const auto count = [&](const QString& key, int line, const LeftOut* left,
                           const Prepared::Notice* notice) {
        const auto found = byKey.constFind(key);
        if (found != byKey.cend()) {
            Kind& kind = kinds[*found];
            ++kind.count;
            kind.line = std::min(kind.line, line);
            return;
        }
        byKey.insert(key, kinds.size());
        kinds << Kind{line, 1, left, notice};
    };
    for (const LeftOut& left : prepared.leftOut)
        count(u'L' + shown(left.what) + u'\n' + left.why, left.line, &left, nullptr);
    for (const Prepared::Notice& notice : prepared.notices)
        count(notice.what.isEmpty() ? u'T' + notice.text : u'N' + notice.what + u'\n' + notice.said,
              notice.line, nullptr, &notice);
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const Kind& a, const Kind& b) { return a.line < b.line; });
    QStringList lines;
    int untold = 0;
    for (const Kind& kind : kinds) {
        if (lines.size() >= kMaxReportLines) {
            untold += kind.count;
            continue;
        }
        if (kind.left) {
            LeftOut first = *kind.left;
            first.line = kind.line;
            lines << leftOutText(first, kind.count);
        } else {
            Prepared::Notice first = *kind.notice;
            first.line = kind.line;
            lines << (first.what.isEmpty() ? first.text : noticeText(first, kind.count));
        }
    }
    if (untold > 0)
        lines << QStringLiteral("配置文件中另有%1行已忽略或已改写，不再逐一列出。").arg(untold);
    return lines;
}

platform::Result<Prepared> prepareClientConfig(const Config& file, const FileReader& readFile,
                                               const FileNamer& fullPath) {
    Builder builder(readFile, fullPath);
    for (const Option& option : file.options)
        if (auto added = builder.add(option, false, builder.prepared.config.options); !added)
            return added.error();
    // What openvpn refuses of the options together, refused before it runs.
    if (auto whole = checkAsAWhole(builder.prepared.config); !whole) return whole.error();
    builder.remarkOnDigest();
    return std::move(builder.prepared);
}

QList<QByteArray> allowedOptions() {
    QList<QByteArray> names;
    for (const Rule& rule : kRules)
        if (rule.use != Use::LeftOut && rule.use != Use::Quiet && rule.use != Use::Gone &&
            rule.use != Use::Optional)
            names << QByteArray(rule.name.data(), static_cast<qsizetype>(rule.name.size()));
    return names;
}

}  // namespace ovpn
