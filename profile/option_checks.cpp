/*
 * Argument checks for the allowed client options, built from a few single-word shape tests
 * (number, word, text, path, host, port, ipv4) that the per-option checks combine with count().
 * Each per-option check gets the words after the directive and returns false on any word count or
 * shape outside its range. None of them changes its input or reports why. option_rules.cpp names
 * the per-option checks as the check of each row of its table. The last few tests judge single
 * words, lines and block bodies instead: fingerprints, name servers, resolver helper programs and
 * user variables.
 */
#include "profile/option_checks.h"

#include <QHostAddress>
#include <algorithm>

#include "profile/accounts.h"
#include "profile/ovpn_config.h"
#include "profile/tunnel_dns.h"

namespace ovpn::checks {

bool count(const Args& a, qsizetype low, qsizetype high) {
    // Both bounds are inclusive: count(a, 1, 3) takes one to three words.
    return a.size() >= low && a.size() <= high;
}

bool number(const QByteArray& s, long low, long high) {
    // At most 9 digits keeps value below 10^9, so it never overflows a long. No sign, '+' or blank
    // is taken, but leading zeros are: "007" is 7.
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
    // The comparison is byte for byte and case-sensitive, so "UDP" is not "udp".
    return std::find(words.begin(), words.end(), view) != words.end();
}

bool alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters, digits and the given punctuation; not empty, not too long.
bool word(const QByteArray& s, std::string_view extra, qsizetype longest) {
    // longest defaults to 200 in the header. An empty word is always refused, so callers such as
    // host may read s[0].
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
    // The limit is 1–200 bytes. Bytes of 0x80 and above pass, so UTF-8 names are kept, while tabs
    // and line feeds fail.
    if (s.isEmpty() || s.size() > 200) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte != 0x7f;
    });
}

// A file's name as the operator wrote it: text, and no ".." among its parts.
bool path(const QByteArray& s) {
    if (!text(s)) return false;
    // Only a whole ".." part is refused: "../ca.crt" and "a/../b" fail, while "..ca" and "a..b"
    // pass.
    const QByteArrayList parts = s.split('/');
    return std::none_of(parts.begin(), parts.end(), [](const QByteArray& p) { return p == ".."; });
}

bool protocol(const QByteArray& s) {
    return oneOf(s, {"udp", "udp4", "udp6", "tcp", "tcp4", "tcp6", "tcp-client", "tcp4-client",
                     "tcp6-client"});
}

// This is also the bounded count used for bytes and packets: 0 to 100000000.
bool seconds(const QByteArray& s) { return number(s, 0, 100000000); }

bool none(const Args& a) { return a.isEmpty(); }
bool oneNumber(const Args& a) { return count(a, 1, 1) && seconds(a[0]); }
bool onePort(const Args& a) { return count(a, 1, 1) && port(a[0]); }
// A port openvpn listens on: none that only root may open.
// 0 lets the kernel pick one.
bool ownPort(const Args& a) { return count(a, 1, 1) && (a[0] == "0" || number(a[0], 1024, 65535)); }
bool oneCipher(const Args& a) { return count(a, 1, 1) && word(a[0], "-_."); }
bool cipherList(const Args& a) { return count(a, 1, 1) && word(a[0], "-_.:?+!@=", 1000); }
bool oneText(const Args& a) { return count(a, 1, 1) && text(a[0]); }
bool onePath(const Args& a) { return count(a, 1, 1) && path(a[0]); }
bool anyNumbers(const Args& a) {
    return count(a, 0, 2) && std::all_of(a.begin(), a.end(), seconds);
}

// "tun", "tap", or either with a suffix naming one device: the service
// writes the bare kind, so that the kernel names the device (a name given
// could be another program's device, which root's openvpn would take over).
bool dev(const Args& a) {
    // The name is 1–15 letters, digits, '-', '_' or '.', and starts with "tun" or "tap". So "tun0"
    // and "tap-x" pass, while "eth0" fails.
    return count(a, 1, 1) && (a[0].startsWith("tun") || a[0].startsWith("tap")) &&
           word(a[0], "-_.", 15);
}
bool devType(const Args& a) { return count(a, 1, 1) && oneOf(a[0], {"tun", "tap"}); }
bool proto(const Args& a) { return count(a, 1, 1) && protocol(a[0]); }
bool remote(const Args& a) {
    // The optional words are checked only when present. "vpn.example 1194" passes without a
    // protocol, while a port of 0 or 70000 fails.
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
    // The network is an IPv4 address or a keyword, and the mask an address or "default". The
    // gateway goes through routeGateway, which also takes "default", and the metric is a number or
    // "default".
    return count(a, 1, 4) &&
           (ipv4(a[0]) || oneOf(a[0], {"vpn_gateway", "net_gateway", "remote_host"})) &&
           (a.size() < 2 || ipv4(a[1]) || a[1] == "default") &&
           (a.size() < 3 || routeGateway(a[2])) &&
           (a.size() < 4 || seconds(a[3]) || a[3] == "default");
}
bool routeIpv6(const Args& a) {
    // The network and gateway are checked by character set and a 64-byte length only.
    return count(a, 1, 3) && word(a[0], ":/.", 64) && (a.size() < 2 || word(a[1], ":._", 64)) &&
           (a.size() < 3 || seconds(a[2]));
}
bool redirect(const Args& a) {
    // Up to eight flags, each from the list; a line with no flags also passes.
    return count(a, 0, 8) && std::all_of(a.begin(), a.end(), [](const QByteArray& f) {
               return oneOf(f, {"local", "autolocal", "def1", "bypass-dhcp", "bypass-dns",
                                "block-local", "ipv6", "!ipv4"});
           });
}
bool keepalive(const Args& a) { return count(a, 2, 2) && seconds(a[0]) && seconds(a[1]); }
bool verb(const Args& a) { return count(a, 1, 1) && number(a[0], 0, 11); }
bool mssfix(const Args& a) {
    // The size may be left out altogether, but a mode word needs a size before it.
    return count(a, 0, 2) && (a.isEmpty() || seconds(a[0])) &&
           (a.size() < 2 || oneOf(a[1], {"mtu", "fixed"}));
}
bool fragment(const Args& a) {
    return count(a, 1, 2) && seconds(a[0]) && (a.size() < 2 || a[1] == "mtu");
}
bool optionalNumber(const Args& a) { return count(a, 0, 1) && (a.isEmpty() || seconds(a[0])); }
bool httpProxy(const Args& a) {
    if (!count(a, 2, 4) || !host(a[0]) || !port(a[1])) return false;
    // namesProxyAccountFile decides whether the third word names an account file; only then is
    // that word checked as a path.
    if (namesProxyAccountFile(a) && !path(a[2])) return false;
    return a.size() < 4 || oneOf(a[3], {"none", "basic", "ntlm", "ntlm2"});
}
bool httpProxyOption(const Args& a) {
    if (!count(a, 2, 3)) return false;
    // Each keyword sets its own word count: VERSION and AGENT take exactly one value, and
    // CUSTOM-HEADER takes one or two. Any other keyword fails.
    if (a[0] == "VERSION") return a.size() == 2 && oneOf(a[1], {"1.0", "1.1"});
    if (a[0] == "AGENT") return a.size() == 2 && text(a[1]);
    if (a[0] == "CUSTOM-HEADER") return text(a[1]) && (a.size() < 3 || text(a[2]));
    return false;
}
bool socksProxy(const Args& a) { return count(a, 2, 2) && host(a[0]) && port(a[1]); }
bool pullFilter(const Args& a) {
    return count(a, 2, 2) && oneOf(a[0], {"accept", "ignore", "reject"}) && text(a[1]);
}
bool any(const Args& /*a*/) { return true; }
bool topology(const Args& a) { return count(a, 1, 1) && oneOf(a[0], {"net30", "p2p", "subnet"}); }
bool nsCertType(const Args& a) { return count(a, 1, 1) && a[0] == "server"; }
bool crlVerify(const Args& a) { return count(a, 1, 1) && path(a[0]); }
bool oneFingerprint(const Args& a) { return count(a, 1, 1) && fingerprint(a[0]); }
bool command(const Args& a) { return count(a, 1, 1) && text(a[0]); }
bool optionNames(const Args& a) {
    // At most kMaxWords - 1 names are allowed, each 1–64 letters, digits, '-' or '_'.
    return count(a, 1, kMaxWords - 1) &&
           std::all_of(a.begin(), a.end(), [](const QByteArray& n) { return word(n, "-_", 64); });
}
bool staticChallenge(const Args& a) {
    return count(a, 2, 2) && text(a[0]) && oneOf(a[1], {"0", "1"});
}

bool fingerprint(const QByteArray& s) {
    const QByteArrayList pairs = s.split(':');
    // The word must be 32 colon-separated pairs of hex digits in either case, the length of a
    // SHA-256 digest, so it holds exactly 31 colons.
    return pairs.size() == 32 && std::all_of(pairs.begin(), pairs.end(), [](const QByteArray& p) {
               return p.size() == 2 && std::all_of(p.begin(), p.end(), [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                                 (c >= 'A' && c <= 'F');
                      });
           });
}

bool fingerprintLines(const QByteArray& body) {
    const QByteArrayList lines = body.split('\n');
    // Lines are trimmed, so CR and blanks around a fingerprint are ignored. Blank lines are
    // skipped, and an empty body passes because split gives one empty line.
    return std::all_of(lines.begin(), lines.end(), [](QByteArray line) {
        line = line.trimmed();
        return line.isEmpty() || fingerprint(line);
    });
}

bool nameServer(const QByteArray& s) {
    // The bytes are read as Latin-1, and usableNameServer alone decides the result.
    const std::optional<QString> address = tunnel_dns::usableNameServer(QString::fromLatin1(s));
    return address.has_value();
}

bool resolverHelper(const QByteArray& commandLine) {
    // Takes the first word after trimming, cut at the first space and then at the first tab, and
    // then its base name after the last '/'. "/etc/openvpn/update-resolv-conf up" gives
    // "update-resolv-conf"; with no '/', lastIndexOf gives -1 and mid(0) keeps the whole word.
    const QByteArray program = commandLine.trimmed().split(' ').front().split('\t').front();
    const QByteArray name = program.mid(program.lastIndexOf('/') + 1);
    return oneOf(name, {"update-resolv-conf", "update-systemd-resolved"});
}

bool userVariable(const QByteArray& name) {
    // "UV_" must be followed by 1–32 letters, digits or '_'. "UV_" alone fails and "UV_MY_VAR"
    // passes.
    return name.startsWith("UV_") && name.size() > 3 && name.size() <= 35 &&
           std::all_of(name.begin() + 3, name.end(), [](char c) { return alnum(c) || c == '_'; });
}

}  // namespace ovpn::checks
