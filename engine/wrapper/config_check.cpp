#include "config_check.h"

#include <sys/stat.h>

#include <QByteArrayList>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace wrapper {

namespace {

using namespace std::string_view_literals;

// Directives that run a program, load code, leave the install directory,
// take the output away from the service, or write files somewhere.
constexpr std::array kRefused{// programs
                              "up"sv, "down"sv, "route-up"sv, "route-pre-down"sv, "ipchange"sv,
                              "tls-verify"sv, "auth-user-pass-verify"sv, "client-connect"sv,
                              "client-disconnect"sv, "client-crresponse"sv, "learn-address"sv,
                              "iproute"sv, "tls-crypt-v2-verify"sv, "dns-updown"sv,
                              // code
                              "plugin"sv, "pkcs11-providers"sv,
                              // another file, directory, process or output
                              "config"sv, "cd"sv, "chroot"sv, "daemon"sv, "inetd"sv, "syslog"sv,
                              // writes into folders of its own choice
                              "tmp-dir"sv, "tls-export-cert"sv, "genkey"sv, "port-share"sv};

// Directives that write the file they name: allowed for a file of the
// install directory that the console and the service do not use themselves.
constexpr std::array kWritesFile{"status"sv,         "log"sv,
                                 "log-append"sv,     "writepid"sv,
                                 "replay-persist"sv, "ifconfig-pool-persist"sv};

// Directives that name OpenSSL modules: a name with a path loads any library.
constexpr std::array kModules{"providers"sv, "engine"sv};

// Directives that make openvpn read the file their first argument names
// (root's openvpn reads any file, and may send or log what it read).
constexpr std::array kReadsFile{"ca"sv,
                                "cert"sv,
                                "key"sv,
                                "extra-certs"sv,
                                "pkcs12"sv,
                                "dh"sv,
                                "crl-verify"sv,
                                "tls-auth"sv,
                                "tls-crypt"sv,
                                "tls-crypt-v2"sv,
                                "secret"sv,
                                "auth-user-pass"sv,
                                "askpass"sv,
                                "http-proxy-user-pass"sv,
                                "auth-gen-token-secret"sv};

// Directives that name a folder openvpn reads from.
constexpr std::array kReadsFolder{"capath"sv, "client-config-dir"sv};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, const QByteArray& name) {
    const std::string_view view(name.constData(), static_cast<std::size_t>(name.size()));
    return std::find(list.begin(), list.end(), view) != list.end();
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// openvpn's tokenizer: blanks separate; '#' or ';' at the start of a token
// begins a comment; a token that starts with a quote ends at the matching
// quote; a backslash outside single quotes takes the next character as it
// is. The line ends at a NUL byte, and a byte order mark before it is skipped.
QByteArrayList tokenize(QByteArray line) {
    const qsizetype nul = line.indexOf('\0');
    if (nul >= 0) line.truncate(nul);
    if (line.startsWith("\xEF\xBB\xBF")) line.remove(0, 3);
    QByteArrayList tokens;
    const qsizetype n = line.size();
    qsizetype i = 0;
    for (;;) {
        while (i < n && isSpace(line[i])) ++i;
        if (i >= n || line[i] == '#' || line[i] == ';') break;
        QByteArray token;
        const char open = line[i];
        if (open == '"' || open == '\'') {
            ++i;
            while (i < n && line[i] != open) {
                if (open == '"' && line[i] == '\\' && i + 1 < n) ++i;
                token += line[i++];
            }
            ++i;  // the closing quote, or the end of an unclosed one
        } else {
            while (i < n && !isSpace(line[i])) {
                if (line[i] == '\\' && i + 1 < n) ++i;
                token += line[i++];
            }
        }
        tokens << token;
    }
    return tokens;
}

// A path below the install directory that names none of the files the
// console and the service keep there.
bool writableInside(const QByteArray& path) {
    if (path.isEmpty() || path.startsWith('/')) return false;
    QByteArrayList parts;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") return false;
        parts << part;
    }
    if (parts.isEmpty() || parts.front() == "bin" || parts.front() == "run") return false;
    const QByteArray joined = parts.join('/');
    return joined != "config.ovpn" && joined != "pwd.txt" && joined != "ca.crt" &&
           joined != "log/config.log";
}

// atoi's reading of a number: blanks, a sign, digits.
long leadingNumber(const QByteArray& text) {
    qsizetype i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 1000; ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

bool dangerous(const QByteArray& name, const QByteArrayList& args, bool inlined) {
    if (among(kRefused, name) || name.startsWith("management")) return true;
    if (among(kWritesFile, name)) return inlined || (!args.isEmpty() && !writableInside(args[0]));
    if (among(kModules, name))
        return std::any_of(args.begin(), args.end(),
                           [](const QByteArray& a) { return a.contains('/'); });
    if (name == "script-security") return !args.isEmpty() && leadingNumber(args[0]) > 2;
    return false;
}

// Values that name no file: inline bodies, the terminal, built-in choices.
bool namesNoFile(const QByteArray& name, const QByteArray& value) {
    if (value.isEmpty() || value == "[[INLINE]]" || value == "stdin") return true;
    if (name == "dh") return value == "none";
    if (name == "http-proxy") return value == "auto" || value == "auto-nct";
    return false;
}

struct Checker {
    QByteArrayList lines;
    ConfigVerdict verdict;

    // The end tag's line of the block that starts at `open`, or `end`: openvpn
    // ends an inline body at the first line that is exactly the end tag (one
    // CR before the line feed allowed), whatever the body holds.
    qsizetype closeOfBlock(qsizetype open, qsizetype end, const QByteArray& tag) const {
        const QByteArray close = "</" + tag + '>';
        for (qsizetype i = open + 1; i < end; ++i) {
            const QByteArray& line = lines[i];
            if (line == close ||
                (line.size() == close.size() + 1 && line.startsWith(close) && line.endsWith('\r')))
                return i;
        }
        return end;
    }

    void noteFile(qsizetype index, const QByteArray& name, const QByteArrayList& args) {
        // The proxies take their account file third: server, port, file.
        const bool proxy = name == "http-proxy" || name == "socks-proxy";
        const qsizetype at = proxy ? 2 : 0;
        const bool folder = among(kReadsFolder, name) ||
                            (name == "crl-verify" && args.size() > 1 && args[1] == "dir");
        if (!proxy && !folder && !among(kReadsFile, name)) return;
        if (args.size() <= at || namesNoFile(name, args[at])) return;
        verdict.files.append({static_cast<int>(index + 1), name, args[at], folder});
    }

    bool refuse(qsizetype index, const QByteArray& name) {
        verdict.allowed = false;
        verdict.line = static_cast<int>(index + 1);
        verdict.directive = name;
        return false;
    }

    // Checks lines [begin, end); false once a directive is refused.
    bool run(qsizetype begin, qsizetype end, bool inConnection) {
        for (qsizetype i = begin; i < end; ++i) {
            QByteArrayList tokens = tokenize(lines[i]);
            if (tokens.isEmpty()) continue;
            if (tokens.size() == 1 && tokens[0].size() > 2 && tokens[0].startsWith('<') &&
                tokens[0].endsWith('>') && tokens[0][1] != '/') {
                const QByteArray tag = tokens[0].mid(1, tokens[0].size() - 2);
                const qsizetype close = closeOfBlock(i, end, tag);
                if (tag == "connection") {
                    // openvpn refuses a block inside a block; its body is data.
                    if (!inConnection && !run(i + 1, close, true)) return false;
                } else {
                    if (dangerous(tag, {}, true)) return refuse(i, tag);
                    if (tag == "auth-user-pass") verdict.asksForPassword = false;
                }
                i = close;
                continue;
            }
            QByteArray name = tokens.takeFirst();
            // In a file, "--up" is "up"; "setenv opt X ..." sets option X.
            for (;;) {
                if (name.startsWith("--")) name.remove(0, 2);
                if (name != "setenv" || tokens.size() < 2 || tokens[0] != "opt") break;
                tokens.removeFirst();
                name = tokens.takeFirst();
            }
            if (dangerous(name, tokens, false)) return refuse(i, name);
            if (name == "auth-user-pass") verdict.asksForPassword = tokens.isEmpty();
            noteFile(i, name, tokens);
        }
        return true;
    }
};

}  // namespace

ConfigVerdict checkConfig(const QByteArray& bytes) {
    Checker checker;
    checker.lines = bytes.split('\n');
    if (bytes.endsWith('\n')) checker.lines.removeLast();
    checker.run(0, checker.lines.size(), false);
    if (!checker.verdict.allowed) {
        checker.verdict.asksForPassword = false;
        checker.verdict.files.clear();
    }
    return checker.verdict;
}

FileProblem checkReadable(const std::string& path, const std::vector<std::string>& roots,
                          bool folder, std::string* resolved) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return FileProblem::None;  // openvpn reports it
    char buffer[PATH_MAX];
    // Something is there but does not resolve: a dangling or looping link.
    if (!realpath(path.c_str(), buffer)) return FileProblem::WrongKind;
    const std::string real = buffer;
    if (resolved) *resolved = real;
    const bool inside = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        char rootBuffer[PATH_MAX];
        if (root.empty() || !realpath(root.c_str(), rootBuffer)) return false;
        const std::string base = rootBuffer;
        return real == base ||
               (real.size() > base.size() && real.compare(0, base.size(), base) == 0 &&
                (base == "/" || real[base.size()] == '/'));
    });
    if (!inside) return FileProblem::Outside;
    if (stat(real.c_str(), &st) != 0) return FileProblem::WrongKind;
    return (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) ? FileProblem::None
                                                                : FileProblem::WrongKind;
}

}  // namespace wrapper
