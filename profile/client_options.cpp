#include "profile/client_options.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace ovpn {

namespace {

using Args = QByteArrayList;
using Check = bool (*)(const Args&);

// ---- argument checks -----------------------------------------------------------

bool count(const Args& a, qsizetype low, qsizetype high) {
    return a.size() >= low && a.size() <= high;
}

bool number(const QByteArray& s, long low, long high) {
    if (s.isEmpty() || s.size() > 9) return false;
    long value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

bool oneOf(const QByteArray& s, std::initializer_list<std::string_view> words) {
    const std::string_view view(s.constData(), static_cast<std::size_t>(s.size()));
    return std::find(words.begin(), words.end(), view) != words.end();
}

bool alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters, digits and the given punctuation; not empty, not too long.
bool word(const QByteArray& s, std::string_view extra, qsizetype longest = 200) {
    if (s.isEmpty() || s.size() > longest) return false;
    return std::all_of(s.begin(), s.end(),
                       [&](char c) { return alnum(c) || extra.find(c) != std::string_view::npos; });
}

// A host name or address: letters, digits, '.', '-', '_' and ':' (IPv6).
bool host(const QByteArray& s) { return word(s, ".-_:", 253) && s[0] != '-'; }

bool port(const QByteArray& s) { return number(s, 1, 65535); }

bool ipv4(const QByteArray& s) {
    const QByteArrayList parts = s.split('.');
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const QByteArray& p) {
               return p.size() <= 3 && number(p, 0, 255);
           });
}

// Text without control characters (blanks allowed), as in a name to verify.
bool text(const QByteArray& s) {
    if (s.isEmpty() || s.size() > 200) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte != 0x7f;
    });
}

// A file's name as the operator wrote it: text, and no ".." among its parts.
bool path(const QByteArray& s) {
    if (!text(s)) return false;
    const QByteArrayList parts = s.split('/');
    return std::none_of(parts.begin(), parts.end(), [](const QByteArray& p) { return p == ".."; });
}

bool protocol(const QByteArray& s) {
    return oneOf(s, {"udp", "udp4", "udp6", "tcp", "tcp4", "tcp6", "tcp-client", "tcp4-client",
                     "tcp6-client"});
}

bool seconds(const QByteArray& s) { return number(s, 0, 100000000); }

bool none(const Args& a) { return a.isEmpty(); }
bool oneNumber(const Args& a) { return count(a, 1, 1) && seconds(a[0]); }
bool onePort(const Args& a) { return count(a, 1, 1) && port(a[0]); }
// A port openvpn listens on: none that only root may open.
bool ownPort(const Args& a) { return count(a, 1, 1) && number(a[0], 1024, 65535); }
bool oneCipher(const Args& a) { return count(a, 1, 1) && word(a[0], "-_."); }
bool cipherList(const Args& a) { return count(a, 1, 1) && word(a[0], "-_.:?+!@=", 1000); }
bool oneText(const Args& a) { return count(a, 1, 1) && text(a[0]); }
bool onePath(const Args& a) { return count(a, 1, 1) && path(a[0]); }
bool anyNumbers(const Args& a) {
    return count(a, 0, 2) && std::all_of(a.begin(), a.end(), seconds);
}

// The kernel names the device: a name given could be another program's
// device, which root's openvpn would take over.
bool dev(const Args& a) { return count(a, 1, 1) && oneOf(a[0], {"tun", "tap"}); }
bool devType(const Args& a) { return count(a, 1, 1) && oneOf(a[0], {"tun", "tap"}); }
bool proto(const Args& a) { return count(a, 1, 1) && protocol(a[0]); }
bool remote(const Args& a) {
    return count(a, 1, 3) && host(a[0]) && (a.size() < 2 || port(a[1])) &&
           (a.size() < 3 || protocol(a[2]));
}
bool resolvRetry(const Args& a) { return count(a, 1, 1) && (a[0] == "infinite" || seconds(a[0])); }
bool providers(const Args& a) {
    return count(a, 1, 4) && std::all_of(a.begin(), a.end(), [](const QByteArray& p) {
               return oneOf(p, {"legacy", "default", "base", "fips"});
           });
}
bool compLzo(const Args& a) {
    return count(a, 0, 1) && (a.isEmpty() || oneOf(a[0], {"yes", "no", "adaptive"}));
}
bool compress(const Args& a) {
    return count(a, 0, 1) &&
           (a.isEmpty() || oneOf(a[0], {"lzo", "lz4", "lz4-v2", "stub", "stub-v2", "migrate"}));
}
bool allowCompression(const Args& a) {
    return count(a, 1, 1) && oneOf(a[0], {"yes", "no", "asym"});
}
bool tlsAuth(const Args& a) {
    return count(a, 1, 2) && path(a[0]) && (a.size() < 2 || oneOf(a[1], {"0", "1"}));
}
bool keyDirection(const Args& a) { return count(a, 1, 1) && oneOf(a[0], {"0", "1"}); }
bool remoteCertTls(const Args& a) { return count(a, 1, 1) && a[0] == "server"; }
bool verifyName(const Args& a) {
    return count(a, 1, 2) && text(a[0]) &&
           (a.size() < 2 || oneOf(a[1], {"subject", "name", "name-prefix"}));
}
bool certKu(const Args& a) {
    return count(a, 1, 6) &&
           std::all_of(a.begin(), a.end(), [](const QByteArray& k) { return word(k, "", 8); });
}
bool tlsVersion(const Args& a) {
    return count(a, 1, 2) && oneOf(a[0], {"1.0", "1.1", "1.2", "1.3"}) &&
           (a.size() < 2 || a[1] == "or-highest");
}
bool tlsVersionMax(const Args& a) {
    return count(a, 1, 1) && oneOf(a[0], {"1.0", "1.1", "1.2", "1.3"});
}
bool account(const Args& a) { return count(a, 0, 1) && (a.isEmpty() || path(a[0])); }
bool authRetry(const Args& a) {
    return count(a, 1, 1) && oneOf(a[0], {"none", "nointeract", "interact"});
}
bool routeGateway(const QByteArray& s) {
    return ipv4(s) || oneOf(s, {"vpn_gateway", "net_gateway", "remote_host", "default"});
}
bool route(const Args& a) {
    return count(a, 1, 4) &&
           (ipv4(a[0]) || oneOf(a[0], {"vpn_gateway", "net_gateway", "remote_host"})) &&
           (a.size() < 2 || ipv4(a[1]) || a[1] == "default") &&
           (a.size() < 3 || routeGateway(a[2])) &&
           (a.size() < 4 || seconds(a[3]) || a[3] == "default");
}
bool routeIpv6(const Args& a) {
    return count(a, 1, 3) && word(a[0], ":/.", 64) && (a.size() < 2 || word(a[1], ":._", 64)) &&
           (a.size() < 3 || seconds(a[2]));
}
bool redirect(const Args& a) {
    return count(a, 0, 8) && std::all_of(a.begin(), a.end(), [](const QByteArray& f) {
               return oneOf(f, {"local", "autolocal", "def1", "bypass-dhcp", "bypass-dns",
                                "block-local", "ipv6", "!ipv4"});
           });
}
bool keepalive(const Args& a) { return count(a, 2, 2) && seconds(a[0]) && seconds(a[1]); }
bool verb(const Args& a) { return count(a, 1, 1) && number(a[0], 0, 11); }
bool mssfix(const Args& a) {
    return count(a, 0, 2) && (a.isEmpty() || seconds(a[0])) &&
           (a.size() < 2 || oneOf(a[1], {"mtu", "fixed"}));
}
bool fragment(const Args& a) {
    return count(a, 1, 2) && seconds(a[0]) && (a.size() < 2 || a[1] == "mtu");
}
bool optionalNumber(const Args& a) { return count(a, 0, 1) && (a.isEmpty() || seconds(a[0])); }
bool httpProxy(const Args& a) {
    if (!count(a, 2, 4) || !host(a[0]) || !port(a[1])) return false;
    if (a.size() >= 3 && !a[2].isEmpty() && !oneOf(a[2], {"auto", "auto-nct"}) && !path(a[2]))
        return false;
    return a.size() < 4 || oneOf(a[3], {"none", "basic", "ntlm", "ntlm2"});
}
bool httpProxyOption(const Args& a) {
    if (!count(a, 2, 3)) return false;
    if (a[0] == "VERSION") return a.size() == 2 && oneOf(a[1], {"1.0", "1.1"});
    if (a[0] == "AGENT") return a.size() == 2 && text(a[1]);
    if (a[0] == "CUSTOM-HEADER") return text(a[1]) && (a.size() < 3 || text(a[2]));
    return false;
}
bool socksProxy(const Args& a) { return count(a, 2, 2) && host(a[0]) && port(a[1]); }
bool pullFilter(const Args& a) {
    return count(a, 2, 2) && oneOf(a[0], {"accept", "ignore", "reject"}) && text(a[1]);
}
bool scriptSecurity(const Args& a) { return count(a, 1, 1) && oneOf(a[0], {"0", "1", "2"}); }
// The console's own "status status": any other file would be one an
// operator chose for root to write.
bool statusFile(const Args& a) {
    return count(a, 1, 2) && a[0] == "status" && (a.size() < 2 || seconds(a[1]));
}
bool statusVersion(const Args& a) {
    return count(a, 0, 1) && (a.isEmpty() || oneOf(a[0], {"1", "2", "3"}));
}
bool userName(const Args& a) { return count(a, 1, 1) && word(a[0], "-_.", 32); }
bool routeMethod(const Args& a) {
    return count(a, 1, 1) && oneOf(a[0], {"exe", "ipapi", "adaptive"});
}

// ---- the table -----------------------------------------------------------------

enum class Use {
    Pass,       // as it is
    Drop,       // accepted, not passed on: the service sets it, or it means
                // nothing here
    File,       // the file it names goes inline
    TlsAuth,    // the file goes inline, the direction becomes key-direction
    Account,    // the first two lines of the file go inline
    HttpProxy,  // an account file goes inline as http-proxy-user-pass
};
enum Where { Global = 1, InConnection = 2, Both = 3 };

struct Rule {
    std::string_view name;
    Check check;
    std::string_view expects;  // for the log, when the check refuses
    Use use = Use::Pass;
    int where = Global;
    FileUse file = FileUse::Text;
};

constexpr Rule kRules[] = {
    // the client's role and the device
    {"client", none, "不带参数"},
    {"tls-client", none, "不带参数"},
    {"pull", none, "不带参数"},
    {"dev", dev, "tun 或 tap"},
    {"dev-type", devType, "tun 或 tap"},
    {"persist-key", none, "不带参数"},
    {"persist-tun", none, "不带参数"},
    {"persist-remote-ip", none, "不带参数"},
    {"persist-local-ip", none, "不带参数"},
    // the server and the path to it
    {"remote", remote, "主机 [端口 [协议]]", Use::Pass, Both},
    {"proto", proto, "udp、tcp、tcp-client 等", Use::Pass, Both},
    {"port", onePort, "1–65535 的端口", Use::Pass, Both},
    {"rport", onePort, "1–65535 的端口", Use::Pass, Both},
    {"lport", ownPort, "1024–65535 的端口", Use::Pass, Both},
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
    {"remote-cert-tls", remoteCertTls, "server"},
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
    // the account
    {"auth-user-pass", account, "[帐号文件]", Use::Account},
    {"auth-nocache", none, "不带参数"},
    {"auth-retry", authRetry, "none、nointeract 或 interact"},
    {"push-peer-info", none, "不带参数"},
    // routes and the tunnel
    {"route", route, "网络 [掩码 [网关 [跃点]]]"},
    {"route-ipv6", routeIpv6, "网络/前缀 [网关 [跃点]]"},
    {"route-metric", oneNumber, "跃点数"},
    {"route-delay", anyNumbers, "[秒数 [秒数]]"},
    {"route-nopull", none, "不带参数"},
    {"redirect-gateway", redirect, "def1、local、bypass-dhcp 等标志"},
    {"redirect-private", redirect, "def1、local、bypass-dhcp 等标志"},
    {"pull-filter", pullFilter, "accept|ignore|reject 文本"},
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
    // the log
    {"verb", verb, "0–11"},
    {"mute", oneNumber, "条数"},
    // accepted and left out: the service sets these itself, writes the log
    // itself, or they mean nothing on this system
    {"script-security", scriptSecurity, "0、1 或 2", Use::Drop},
    {"status", statusFile, "status [秒数]（VPN服务自己写日志，不写其他文件）", Use::Drop},
    {"status-version", statusVersion, "[1、2 或 3]", Use::Drop},
    {"route-method", routeMethod, "exe、ipapi 或 adaptive", Use::Drop},
    {"block-outside-dns", none, "不带参数", Use::Drop},
    {"register-dns", none, "不带参数", Use::Drop},
    {"user", userName, "一个用户名", Use::Drop},
    {"group", userName, "一个组名", Use::Drop},
    {"suppress-timestamps", none, "不带参数", Use::Drop},
};

const Rule* ruleFor(const QByteArray& name) {
    for (const Rule& rule : kRules)
        if (rule.name == std::string_view(name.constData(), static_cast<std::size_t>(name.size())))
            return &rule;
    return nullptr;
}

QString shown(const QByteArray& s) { return QString::fromUtf8(s.left(64)); }

platform::Error refused(const Option& option, const QString& why) {
    return platform::Error{
        platform::Failure::Refused,
        QStringLiteral("第%1行的指令“%2”：%3").arg(option.line).arg(shown(option.name), why)};
}

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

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

struct Builder {
    const FileReader& readFile;
    Prepared prepared;

    platform::Result<QByteArray> fileBody(const Option& option, const QByteArray& name,
                                          FileUse use) {
        const platform::Result<QByteArray> bytes = readFile(name);
        if (!bytes)
            return refused(option,
                           QStringLiteral("所指的文件“%1”%2").arg(shown(name), bytes.detail()));
        platform::Result<QByteArray> body = use == FileUse::Account ? inlineAccount(*bytes)
                                            : use == FileUse::Binary
                                                ? platform::Result<QByteArray>(base64Lines(*bytes))
                                                : inlineText(*bytes);
        if (!body)
            return refused(option,
                           QStringLiteral("所指的文件“%1”%2").arg(shown(name), body.detail()));
        return body;
    }

    static Option inlined(const Option& from, const QByteArray& name, QByteArray body) {
        Option option;
        option.line = from.line;
        option.name = name;
        option.inlined = true;
        option.body = std::move(body);
        return option;
    }

    platform::Result<void> add(const Option& option, bool inConnection, QList<Option>& out) {
        if (option.isConnection()) {
            if (inConnection)
                return refused(option, QStringLiteral("<connection> 块里不能再有 <connection> 块"));
            Option block = option;
            block.block.clear();
            for (const Option& inner : option.block)
                if (auto added = add(inner, true, block.block); !added) return added;
            out << block;
            return {};
        }
        const Rule* rule = ruleFor(option.name);
        if (!rule) return refused(option, QStringLiteral("不是VPN服务允许的客户端选项"));
        if (inConnection && !(rule->where & InConnection))
            return refused(option, QStringLiteral("不能用在 <connection> 块中"));
        if (!inConnection && !(rule->where & Global))
            return refused(option, QStringLiteral("只能用在 <connection> 块中"));
        if (option.inlined) return addInline(*rule, option, out);
        if (!rule->check(option.args))
            return refused(
                option, QStringLiteral("参数不符合要求（应为：%1）").arg(fromView(rule->expects)));
        switch (rule->use) {
            case Use::Pass:
                out << option;
                return {};
            case Use::Drop:
                return {};
            case Use::File:
            case Use::TlsAuth: {
                auto body = fileBody(option, option.args[0], rule->file);
                if (!body) return body.error();
                out << inlined(option, option.name, std::move(*body));
                if (rule->use == Use::TlsAuth && option.args.size() > 1) {
                    Option direction;
                    direction.line = option.line;
                    direction.name = "key-direction";
                    direction.args = {option.args[1]};
                    out << direction;
                }
                return {};
            }
            case Use::Account: {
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
            case Use::HttpProxy: {
                const bool namesFile = option.args.size() >= 3 && !option.args[2].isEmpty() &&
                                       !oneOf(option.args[2], {"auto", "auto-nct"});
                if (!namesFile) {
                    out << option;
                    return {};
                }
                if (option.args[2] == "stdin")
                    return refused(option,
                                   QStringLiteral("VPN服务没有终端，不能从 stdin 读取帐号"));
                if (inConnection)
                    return refused(option,
                                   QStringLiteral("在 <connection> 块中不能使用帐号文件，请改用 "
                                                  "http-proxy-user-pass"));
                auto body = fileBody(option, option.args[2], FileUse::Account);
                if (!body) return body.error();
                Option proxy = option;
                proxy.args[2] = QByteArray();
                if (proxy.args.size() < 4) proxy.args << "basic";
                out << proxy << inlined(option, "http-proxy-user-pass", std::move(*body));
                return {};
            }
        }
        return {};
    }

    platform::Result<void> addInline(const Rule& rule, const Option& option, QList<Option>& out) {
        if (rule.use != Use::File && rule.use != Use::TlsAuth && rule.use != Use::Account)
            return refused(option, QStringLiteral("不能写成内嵌块"));
        platform::Result<QByteArray> body =
            rule.use == Use::Account ? inlineAccount(option.body) : inlineText(option.body);
        if (body && rule.file == FileUse::Binary && !isBase64Text(*body))
            body = platform::Result<QByteArray>::failure(platform::Failure::Refused,
                                                         QStringLiteral("不是 base64 文本"));
        if (!body) return refused(option, QStringLiteral("内嵌内容%1").arg(body.detail()));
        if (option.name == "auth-user-pass") prepared.asksForPassword = false;
        out << inlined(option, option.name, std::move(*body));
        return {};
    }
};

}  // namespace

platform::Result<Prepared> prepareClientConfig(const Config& file, const FileReader& readFile) {
    Builder builder{readFile, {}};
    for (const Option& option : file.options)
        if (auto added = builder.add(option, false, builder.prepared.config.options); !added)
            return added.error();
    return std::move(builder.prepared);
}

QList<QByteArray> allowedOptions() {
    QList<QByteArray> names;
    for (const Rule& rule : kRules)
        if (rule.use != Use::Drop)
            names << QByteArray(rule.name.data(), static_cast<qsizetype>(rule.name.size()));
    return names;
}

}  // namespace ovpn
