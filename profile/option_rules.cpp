#include "profile/option_rules.h"

#include <algorithm>
#include <iterator>

namespace ovpn::rules {

namespace {

using namespace checks;

constexpr std::string_view kNoArgs = "不带参数";
constexpr std::string_view kOneFile = "一个文件";
constexpr std::string_view kPort = "1–65535 的端口";
constexpr std::string_view kSeconds = "秒数";
constexpr std::string_view kBytes = "字节数";
constexpr std::string_view kCiphers = "以冒号分隔的加密算法名";
constexpr std::string_view kAlgorithms = "以冒号分隔的算法名";
constexpr std::string_view kProgram = "一个程序";

constexpr std::string_view kOwnLog = "VPN服务自己写日志，openvpn 不另写文件";
constexpr std::string_view kOwnProcess = "VPN服务自己管理 openvpn 的进程、身份和管理接口";
constexpr std::string_view kOwnDns = "VPN服务自己设置隧道的DNS，不运行配置文件中的脚本";
constexpr std::string_view kWindows = "只对 Windows 有意义";
constexpr std::string_view kIgnored = "openvpn 2.6 已不再使用它";
constexpr std::string_view kRunsNoProgram = "请删除这一行；隧道的DNS由VPN服务自己设置。";

// A file that goes inline as it is, and may be written inline.
constexpr Rule textFile(std::string_view name, Check check = onePath,
                        std::string_view args = kOneFile) {
    return {.name = name,
            .check = check,
            .args = args,
            .handler = Handler::File,
            .content = Content::Text,
            .inlineBlock = true};
}

// A program openvpn would run: a resolver helper is left out, any other refused.
constexpr Rule script(std::string_view name) {
    return {.name = name,
            .pass = Pass::LeftOut,
            .check = command,
            .args = kProgram,
            .leftOut = kOwnDns,
            .hint = kRunsNoProgram,
            .handler = Handler::Script};
}

// Never passed on: the service does it itself, or it means nothing here.
constexpr Rule leftOut(std::string_view name, std::string_view why) {
    return {.name = name, .pass = Pass::LeftOut, .leftOut = why, .where = Both};
}

// Left out, and not named in the log: lines whose leaving out changes
// nothing the operator would notice here. The console writes them into every
// config.ovpn from its template, so a sentence on each at every start would
// tell the operator of nothing they did or could change, and bury what their
// own lines need to hear. `script-security` only permits programs, and each
// line naming one is named or refused by itself; `route-method` picks how
// Windows sets routes; `status` and `status-version` ask for a status file
// that nothing here reads (the console asks the engine itself).
constexpr Rule quiet(std::string_view name) {
    return {.name = name, .pass = Pass::Quiet, .where = Both};
}

// Gone from openvpn 2.6: it refuses them itself.
constexpr Rule gone(std::string_view name, std::string_view hint = {}) {
    return {.name = name, .pass = Pass::Refused, .hint = hint, .where = Both};
}

constexpr Rule kRules[] = {
    // the client's role and the device
    {.name = "client", .check = none, .args = kNoArgs},
    {.name = "tls-client", .check = none, .args = kNoArgs},
    {.name = "pull", .check = none, .args = kNoArgs},
    {.name = "dev", .check = dev, .args = "tun 或 tap（可带编号）", .handler = Handler::Dev},
    {.name = "dev-type", .check = devType, .args = "tun 或 tap"},
    {.name = "topology", .check = topology, .args = "net30、p2p 或 subnet"},
    {.name = "persist-key", .check = none, .args = kNoArgs},
    {.name = "persist-tun", .check = none, .args = kNoArgs},
    {.name = "persist-remote-ip", .check = none, .args = kNoArgs},
    {.name = "persist-local-ip", .check = none, .args = kNoArgs},
    // the server and the path to it
    {.name = "remote", .check = remote, .args = "主机 [端口 [协议]]", .where = Both},
    {.name = "proto", .check = proto, .args = "udp、tcp、tcp-client 等", .where = Both},
    {.name = "port", .check = onePort, .args = kPort, .where = Both},
    {.name = "rport", .check = onePort, .args = kPort, .where = Both},
    {.name = "lport", .check = ownPort, .args = "0 或 1024–65535 的端口", .where = Both},
    {.name = "nobind", .check = none, .args = kNoArgs, .where = Both},
    {.name = "float", .check = none, .args = kNoArgs, .where = Both},
    {.name = "remote-random", .check = none, .args = kNoArgs},
    {.name = "remote-random-hostname", .check = none, .args = kNoArgs},
    {.name = "resolv-retry", .check = resolvRetry, .args = "infinite 或秒数"},
    {.name = "connect-retry", .check = anyNumbers, .args = "秒数 [最长秒数]", .where = Both},
    {.name = "connect-retry-max", .check = oneNumber, .args = "次数"},
    {.name = "connect-timeout", .check = oneNumber, .args = kSeconds, .where = Both},
    {.name = "server-poll-timeout", .check = oneNumber, .args = kSeconds, .where = Both},
    {.name = "explicit-exit-notify", .check = optionalNumber, .args = "[次数]", .where = Both},
    {.name = "http-proxy",
     .check = httpProxy,
     .args = "主机 端口 [帐号文件|auto|auto-nct] [none|basic|ntlm|ntlm2]",
     .handler = Handler::HttpProxy,
     .content = Content::Account,
     .where = Both},
    {.name = "http-proxy-option",
     .check = httpProxyOption,
     .args = "VERSION、AGENT 或 CUSTOM-HEADER 及其值",
     .where = Both},
    {.name = "http-proxy-user-pass",
     .check = onePath,
     .args = "帐号文件",
     .handler = Handler::Account,
     .content = Content::Account,
     .inlineBlock = true},
    {.name = "socks-proxy",
     .check = socksProxy,
     .args = "主机 端口（不带帐号文件）",
     .where = Both},
    // ciphers and compression
    {.name = "cipher",
     .check = oneCipher,
     .args = "一个加密算法名",
     .remark = {Weak::FirstIsNone, "：数据通道不加密，任何人都能看到隧道里的数据。"}},
    {.name = "data-ciphers",
     .check = cipherList,
     .args = kCiphers,
     .remark = {Weak::ListHasNone, "：允许不加密的数据通道。"}},
    {.name = "ncp-ciphers", .check = cipherList, .args = kCiphers},
    {.name = "data-ciphers-fallback", .check = oneCipher, .args = "一个加密算法名"},
    {.name = "auth", .check = oneCipher, .args = "一个摘要算法名"},
    {.name = "providers", .check = providers, .args = "legacy、default、base 或 fips"},
    {.name = "comp-lzo", .check = compLzo, .args = "yes、no 或 adaptive"},
    {.name = "compress", .check = compress, .args = "lzo、lz4、lz4-v2、stub、stub-v2 或 migrate"},
    {.name = "allow-compression", .check = allowCompression, .args = "yes、no 或 asym"},
    // TLS, certificates and keys
    textFile("ca"),
    textFile("cert"),
    textFile("key"),
    textFile("extra-certs"),
    {.name = "pkcs12",
     .check = onePath,
     .args = kOneFile,
     .handler = Handler::File,
     .content = Content::Binary,
     .inlineBlock = true},
    {.name = "tls-auth",
     .check = tlsAuth,
     .args = "文件 [0|1]",
     .handler = Handler::TlsAuth,
     .content = Content::Text,
     .inlineBlock = true},
    {.name = "key-direction", .check = keyDirection, .args = "0 或 1"},
    textFile("tls-crypt"),
    textFile("tls-crypt-v2"),
    textFile("crl-verify", crlVerify, "一个文件（不能是文件夹）"),
    {.name = "peer-fingerprint",
     .check = oneFingerprint,
     .args = "SHA-256 指纹（32组以冒号分隔的十六进制数）",
     .content = Content::Fingerprints,
     .inlineBlock = true},
    {.name = "remote-cert-tls", .check = remoteCertTls, .args = "server"},
    {.name = "ns-cert-type",
     .check = nsCertType,
     .args = "server",
     .remark = {Weak::Always, "已过时，建议改用“remote-cert-tls server”。"}},
    {.name = "remote-cert-ku", .check = certKu, .args = "十六进制的密钥用法"},
    {.name = "remote-cert-eku", .check = oneText, .args = "扩展密钥用法"},
    {.name = "verify-x509-name", .check = verifyName, .args = "名称 [subject|name|name-prefix]"},
    {.name = "tls-version-min", .check = tlsVersion, .args = "1.0–1.3 [or-highest]"},
    {.name = "tls-version-max", .check = tlsVersionMax, .args = "1.0–1.3"},
    {.name = "tls-cipher", .check = cipherList, .args = kAlgorithms},
    {.name = "tls-ciphersuites", .check = cipherList, .args = kAlgorithms},
    {.name = "tls-groups", .check = cipherList, .args = "以冒号分隔的曲线名"},
    {.name = "tls-timeout", .check = oneNumber, .args = kSeconds},
    {.name = "hand-window", .check = oneNumber, .args = kSeconds},
    {.name = "tran-window", .check = oneNumber, .args = kSeconds},
    {.name = "reneg-sec", .check = anyNumbers, .args = "秒数 [秒数]"},
    {.name = "reneg-bytes", .check = oneNumber, .args = kBytes},
    {.name = "reneg-pkts", .check = oneNumber, .args = "包数"},
    {.name = "replay-window", .check = anyNumbers, .args = "包数 [秒数]"},
    {.name = "mute-replay-warnings", .check = none, .args = kNoArgs},
    {.name = "disable-occ", .check = none, .args = kNoArgs},
    // the account
    {.name = "auth-user-pass",
     .check = account,
     .args = "[帐号文件]",
     .handler = Handler::Account,
     .content = Content::Account,
     .inlineBlock = true},
    {.name = "auth-nocache", .check = none, .args = kNoArgs},
    {.name = "auth-retry", .check = authRetry, .args = "none、nointeract 或 interact"},
    {.name = "static-challenge", .check = staticChallenge, .args = "提示文字 0|1"},
    {.name = "push-peer-info", .check = none, .args = kNoArgs},
    {.name = "setenv", .leftOut = "只对其他客户端程序有意义", .handler = Handler::Setenv},
    // routes, name servers and the tunnel
    {.name = "route", .check = route, .args = "网络 [掩码 [网关 [跃点]]]"},
    {.name = "route-ipv6", .check = routeIpv6, .args = "网络/前缀 [网关 [跃点]]"},
    {.name = "route-metric", .check = oneNumber, .args = "跃点数"},
    {.name = "route-delay", .check = anyNumbers, .args = "[秒数 [秒数]]"},
    {.name = "route-nopull", .check = none, .args = kNoArgs},
    {.name = "redirect-gateway", .check = redirect, .args = "def1、local、bypass-dhcp 等标志"},
    {.name = "redirect-private", .check = redirect, .args = "def1、local、bypass-dhcp 等标志"},
    {.name = "pull-filter", .check = pullFilter, .args = "accept|ignore|reject 文本"},
    {.name = "dhcp-option", .leftOut = kWindows, .handler = Handler::DhcpOption},
    {.name = "ifconfig-nowarn", .check = none, .args = kNoArgs},
    {.name = "keepalive", .check = keepalive, .args = "两个秒数"},
    {.name = "ping", .check = oneNumber, .args = kSeconds},
    {.name = "ping-restart", .check = oneNumber, .args = kSeconds},
    {.name = "ping-exit", .check = oneNumber, .args = kSeconds},
    {.name = "ping-timer-rem", .check = none, .args = kNoArgs},
    {.name = "inactive", .check = anyNumbers, .args = "秒数 [字节数]"},
    {.name = "mssfix", .check = mssfix, .args = "[字节数 [mtu|fixed]]", .where = Both},
    {.name = "tun-mtu", .check = oneNumber, .args = kBytes, .where = Both},
    {.name = "tun-mtu-extra", .check = oneNumber, .args = kBytes, .where = Both},
    {.name = "link-mtu", .check = oneNumber, .args = kBytes, .where = Both},
    {.name = "fragment", .check = fragment, .args = "字节数 [mtu]", .where = Both},
    {.name = "sndbuf", .check = oneNumber, .args = kBytes},
    {.name = "rcvbuf", .check = oneNumber, .args = kBytes},
    {.name = "txqueuelen", .check = oneNumber, .args = "包数"},
    {.name = "fast-io", .check = none, .args = kNoArgs},
    {.name = "passtos", .check = none, .args = kNoArgs},
    {.name = "up-delay", .check = none, .args = kNoArgs},
    // the log
    {.name = "verb", .check = verb, .args = "0–11", .handler = Handler::Verb},
    {.name = "mute", .check = oneNumber, .args = "条数"},
    // programs: only the resolver helpers, and those are left out
    script("up"),
    script("down"),
    script("route-up"),
    script("route-pre-down"),
    {.name = "ignore-unknown-option",
     .pass = Pass::LeftOut,
     .check = optionNames,
     .args = "选项名",
     .leftOut = "VPN服务不认识或不允许的、它列出的选项将被忽略",
     .handler = Handler::Optional},
    // left out without a word
    quiet("script-security"),
    quiet("route-method"),
    quiet("status"),
    quiet("status-version"),
    // left out: the service does these itself, or they mean nothing here
    leftOut("down-pre", kOwnDns),
    leftOut("log", kOwnLog),
    leftOut("log-append", kOwnLog),
    leftOut("suppress-timestamps", kOwnLog),
    leftOut("machine-readable-output", kOwnLog),
    leftOut("writepid", kOwnProcess),
    leftOut("daemon", kOwnProcess),
    leftOut("management", kOwnProcess),
    // every management-* option goes with the management interface
    {.name = "management-",
     .prefix = true,
     .pass = Pass::LeftOut,
     .leftOut = kOwnProcess,
     .where = Both},
    leftOut("user", kOwnProcess),
    leftOut("group", kOwnProcess),
    leftOut("chroot", kOwnProcess),
    leftOut("cd", kOwnProcess),
    leftOut("mlock", kOwnProcess),
    leftOut("nice", kOwnProcess),
    leftOut("block-outside-dns", kWindows),
    leftOut("register-dns", kWindows),
    leftOut("tun-ipv6", kIgnored),
    leftOut("http-proxy-retry", kIgnored),
    leftOut("max-routes", kIgnored),
    leftOut("push", "只对服务器有意义"),
    // gone from openvpn 2.6: it refuses them itself
    gone("ncp-disable"),
    gone("tls-remote",
         "请改用“verify-x509-name 名称 subject”核对服务器的证书，或删除这一行后再启动。"),
    gone("key-method"),
    gone("keysize"),
};

constexpr bool covers(const Rule& rule, std::string_view name) {
    return rule.prefix ? name.starts_with(rule.name) : name == rule.name;
}

// Handlers that take a file the option names.
constexpr bool readsFile(Handler handler) {
    return handler == Handler::File || handler == Handler::TlsAuth || handler == Handler::Account ||
           handler == Handler::HttpProxy;
}

// What a row must hold for the service to go by it: nothing reaches openvpn
// or a handler unchecked but where the handler looks at every argument
// itself; a row that leaves lines out says why; a block or a file says what
// it holds.
constexpr bool wellFormed(const Rule& rule) {
    const bool checked = rule.check != nullptr;
    if ((checked && rule.args.empty()) || (rule.inlineBlock && rule.content == Content::None) ||
        (readsFile(rule.handler) && rule.content == Content::None))
        return false;
    switch (rule.pass) {
        case Pass::Quiet:
        case Pass::Refused:
            return !checked && rule.handler == Handler::None && !rule.inlineBlock;
        case Pass::LeftOut:
            return !rule.leftOut.empty() && (checked || rule.handler == Handler::None);
        case Pass::Kept:
            return checked || rule.handler == Handler::Setenv ||
                   rule.handler == Handler::DhcpOption;
    }
    return false;
}

// No option has two rules: no row covers another's name.
constexpr bool oneRuleEach() {
    for (std::size_t i = 0; i < std::size(kRules); ++i)
        for (std::size_t j = 0; j < std::size(kRules); ++j)
            if (i != j && covers(kRules[i], kRules[j].name)) return false;
    return true;
}

static_assert(oneRuleEach(), "two rows cover one option");

}  // namespace

// Checked by the tests rather than the compiler: a sanitizer's build does not
// take a function's address for a constant.
bool everyRuleWellFormed() { return std::all_of(std::begin(kRules), std::end(kRules), wellFormed); }

const Rule* ruleFor(const QByteArray& name) {
    const std::string_view key(name.constData(), static_cast<std::size_t>(name.size()));
    for (const Rule& rule : kRules)
        if (covers(rule, key)) return &rule;
    return nullptr;
}

std::span<const Rule> table() { return {std::begin(kRules), std::end(kRules)}; }

}  // namespace ovpn::rules
