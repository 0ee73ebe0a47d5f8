/*
 * Turns a parsed client profile into the options openvpn will read, and into the sentences the log
 * gets about it. prepareClientConfig runs one Builder over the top-level options in order. add
 * sends connection blocks, options an earlier line marked optional, and plain options each their
 * own way. Each plain option's rule decides whether it is passed, rewritten, inlined from a file,
 * left out or refused, and the taken options are then test-written. The whole set is checked
 * together and the digest remark made; reportLines later folds left-out entries and notices into
 * one sentence per kind.
 */
#include "profile/client_options.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <string_view>

#include "profile/accounts.h"
#include "profile/inline_body.h"
#include "profile/option_checks.h"
#include "profile/option_rules.h"
#include "profile/tunnel_dns.h"
#include "profile/whole_profile.h"

namespace ovpn {

namespace {

using namespace checks;
using rules::Content;
using rules::Handler;
using rules::Pass;
using rules::Rule;
using rules::Weak;

// Profile text goes into messages cut to its first 64 bytes, so a long name or value cannot swell
// a refusal or a log line.
QString shown(const QByteArray& s) { return QString::fromUtf8(s.left(64)); }

// A data channel cipher with its own integrity check ("?" marks one openvpn
// may skip).
bool checksItself(const QByteArray& cipher) {
    // Case is ignored and a leading "?" dropped: "?aes-256-gcm" is taken as AES-256-GCM and
    // counts, while "AES-128-CBC" does not.
    const QByteArray name = (cipher.startsWith('?') ? cipher.mid(1) : cipher).toUpper();
    return name.endsWith("-GCM") || name == "CHACHA20-POLY1305";
}

// "（共 5 行）" after the first of several lines of a kind.
QString linesText(int lines) {
    return lines > 1 ? QStringLiteral("（共 %1 行）").arg(lines) : QString();
}

QString noticeText(const Prepared::Notice& notice, int lines) {
    // The remark in notice.said follows the count with no separator, so it brings its own opening
    // punctuation, as the digest remark's leading colon does.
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

// What the file an option names becomes between its tags.
platform::Result<QByteArray> fileAsBlock(Content content, const QByteArray& bytes) {
    // Account files keep only their first two lines, binary files are turned into base64 lines,
    // and every other kind is checked as inline text.
    if (content == Content::Account) return inlineAccount(bytes);
    if (content == Content::Binary) return base64Lines(bytes);
    return inlineText(bytes);
}

// An inline block the operator wrote, checked as the rule's content.
platform::Result<QByteArray> checkedBlock(Content content, const QByteArray& body) {
    // Unlike fileAsBlock nothing is encoded here: a binary block must already be base64 text, and
    // a fingerprint block must hold one SHA-256 fingerprint per line, each checked only after the
    // body passed as inline text.
    platform::Result<QByteArray> block =
        content == Content::Account ? inlineAccount(body) : inlineText(body);
    if (block && content == Content::Binary && !isBase64Text(*block))
        return platform::Result<QByteArray>::failure(platform::Failure::Refused,
                                                     QStringLiteral("不是 base64 文本"));
    if (block && content == Content::Fingerprints && !fingerprintLines(*block))
        return platform::Result<QByteArray>::failure(platform::Failure::Refused,
                                                     QStringLiteral("不是每行一个 SHA-256 指纹"));
    return block;
}

// Whether a line passed as it is says what its rule's remark is about.
bool isWeak(const rules::Remark& remark, const Option& option) {
    // Only the first argument counts, lowercased: for ListHasNone, "AES-256-GCM:None" splits at
    // colons into two names, one of them none, so it is weak.
    const QByteArray value = option.args.value(0).toLower();
    switch (remark.when) {
        case Weak::Always:
            return true;
        case Weak::FirstIsNone:
            return value == "none";
        case Weak::ListHasNone:
            return value.split(':').contains("none");
        case Weak::Never:
            break;
    }
    return false;
}

Option inlined(const Option& from, const QByteArray& name, QByteArray body) {
    // Only the line number is taken from the source, so messages still point at the author's line
    // while the source's other arguments and block are dropped.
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
    // The reader and namer are held by reference and must outlive the builder, which
    // prepareClientConfig creates and drops within one call.
    Builder(const FileReader& reader, const FileNamer& namer) : readFile(reader), fullPath(namer) {}

    const FileReader& readFile;
    const FileNamer& fullPath;
    Prepared prepared;
    // Options an ignore-unknown-option line named: left out, not refused,
    // where the list does not take them.
    QSet<QByteArray> optional;
    // Files read so far, checked against kMaxFiles; the next field totals the bytes of every file
    // body and inline block, checked against kMaxInlineBytes.
    int files = 0;
    qsizetype inlineBytes = 0;
    // Why the last option was refused, for one that may be left out instead.
    QString lastWhy;

    platform::Error refuse(const Option& option, const QString& why, const QString& hint) {
        // Kept so addOptional can give the same reason when it leaves an optional option out
        // instead of failing.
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
        // The label is cut to 80 characters; the text built here with a count of 1 is rebuilt with
        // the real count when notices of one kind are grouped.
        Prepared::Notice told{option.line, {}, what.left(80), text};
        told.text = noticeText(told, 1);
        prepared.notices << told;
    }

    platform::Result<void> add(const Option& option, bool inConnection, QList<Option>& out) {
        // Marks where this option's output starts, so only what it added is test-written below;
        // for a connection block that is the one block option holding its inner lines.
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
        // The newly taken options alone are written; a failure, such as a value that outgrows
        // openvpn's bound once quoted, refuses the author's line.
        if (const auto text = write(Config{taken}); !text)
            return refuse(option, QStringLiteral("无法写入 openvpn 的配置：%1").arg(text.detail()),
                          kFixLine);
        return {};
    }

    platform::Result<void> addConnection(const Option& option, bool inConnection,
                                         QList<Option>& out) {
        // Nesting is refused, so connection blocks are one level deep.
        if (inConnection)
            return refuse(option, QStringLiteral("<connection> 块里不能再有 <connection> 块"),
                          kRemoveLine);
        // The copy's block is rebuilt from the inner options, each added with inConnection true so
        // its rule's place is checked and its files inlined; the first inner refusal fails the
        // whole block.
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
        // The option goes into a list of its own and joins out only when taken, so a refusal
        // leaves out untouched and becomes a left-out entry with the refusal's reason and the
        // author's note.
        QList<Option> taken;
        // Entries the option itself leaves out start at this index; they are renamed below to what
        // the author wrote, e.g. "setenv opt X" rather than X.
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
        // The checks run in this order: unknown name, quietly dropped, refused outright, left out
        // unchecked, wrong place, inline block, arguments, then the handler.
        const Rule* rule = rules::ruleFor(option.name);
        if (!rule)
            return refuse(option, QStringLiteral("不是VPN服务允许的客户端选项"), kRemoveOrImport);
        if (rule->pass == Pass::Quiet) return {};
        if (rule->pass == Pass::Refused)
            return refuse(option, QStringLiteral("openvpn 2.6 不再支持该选项"),
                          rule->hint.empty() ? kRemoveLine : fromView(rule->hint));
        // Only a LeftOut rule without a check is dropped before its place is checked; one with a
        // check goes through every check and its handler and is then recorded as left out at the
        // end.
        if (rule->pass == Pass::LeftOut && !rule->check) {
            leaveOut(option, option.name, fromView(rule->leftOut));
            return {};
        }
        if (auto placed = checkPlace(*rule, option, inConnection); !placed) return placed;
        if (option.inlined) return addInline(*rule, option, out);
        if (rule->check && !rule->check(option.args))
            return refuse(option,
                          QStringLiteral("参数不符合要求（应为：%1）").arg(fromView(rule->args)),
                          kFixLine);
        if (auto handled = apply(*rule, option, inConnection, out); !handled) return handled;
        if (rule->pass == Pass::LeftOut) leaveOut(option, option.name, fromView(rule->leftOut));
        return {};
    }

    // Inside a <connection> block or outside, as the rule allows.
    platform::Result<void> checkPlace(const Rule& rule, const Option& option, bool inConnection) {
        if (inConnection && !(rule.where & rules::InConnection))
            return refuse(option, QStringLiteral("不能用在 <connection> 块中"), kRemoveLine);
        if (!inConnection && !(rule.where & rules::Global))
            return refuse(option, QStringLiteral("只能用在 <connection> 块中"), kRemoveLine);
        return {};
    }

    platform::Result<void> apply(const Rule& rule, const Option& option, bool inConnection,
                                 QList<Option>& out) {
        switch (rule.handler) {
            case Handler::File:
            case Handler::TlsAuth:
                return addFile(rule, option, out);
            case Handler::Account:
                return addAccount(rule, option, inConnection, out);
            case Handler::HttpProxy:
                return addHttpProxy(rule, option, inConnection, out);
            case Handler::Setenv:
                return addSetenv(rule, option, inConnection, out);
            case Handler::Optional:
                // The names only affect options added after this line, and the
                // ignore-unknown-option line itself is not passed to openvpn.
                for (const QByteArray& name : option.args) optional.insert(name);
                return {};
            case Handler::Script:
                return addScript(rule, option);
            case Handler::DhcpOption:
                return addDhcpOption(rule, option, out);
            case Handler::Dev:
                return addDev(option, out);
            case Handler::Verb:
                return addVerb(option, out);
            case Handler::None:
                break;
        }
        if (isWeak(rule.remark, option))
            notice(option, shown(option.name + ' ' + option.args.value(0)),
                   fromView(rule.remark.said));
        out << option;
        return {};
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
        // openvpn's own defaults, replaced below by the profile's lines; for each option the last
        // line wins.
        QByteArrayList ciphers{"AES-256-GCM", "AES-128-GCM", "CHACHA20-POLY1305"};
        QByteArrayList fallback;
        QByteArray cipher = "BF-CBC";
        // Only top-level options are scanned, so ones inside connection blocks never affect the
        // remark.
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
        // E.g. with auth none, client and no data-ciphers line give the three defaults, which all
        // check themselves, so nothing is said; with no pull and no cipher line BF-CBC carries the
        // data and the notice is given.
        const QByteArrayList carriers = pull ? ciphers + fallback : QByteArrayList{cipher};
        if (std::all_of(carriers.begin(), carriers.end(), checksItself)) return;
        notice(*digest, QStringLiteral("auth none"),
               QStringLiteral("：数据通道不做完整性验证，数据可能在途中被篡改。"));
    }

    platform::Result<void> countInline(const Option& option, qsizetype size) {
        // The total is checked after adding, so the block that crosses the limit is the one
        // refused; >> 20 shows the limit in MiB.
        inlineBytes += size;
        if (inlineBytes > kMaxInlineBytes)
            return refuse(option,
                          QStringLiteral("内嵌的内容合计超过%1 MiB").arg(kMaxInlineBytes >> 20),
                          QStringLiteral("请减少配置文件引用的证书和密钥文件。"));
        return {};
    }

    platform::Result<QByteArray> fileBody(const Option& option, const QByteArray& name,
                                          Content content) {
        if (++files > kMaxFiles)
            return refuse(option, QStringLiteral("引用的文件超过%1个").arg(kMaxFiles),
                          QStringLiteral("请减少配置文件引用的文件。"));
        const platform::Result<QByteArray> bytes = readFile(name);
        if (!bytes) return unreadable(option, name, bytes.error());
        platform::Result<QByteArray> body = fileAsBlock(content, *bytes);
        if (!body) {
            // A file that reads but fails as a block is refused with a hint to fix that file, and
            // error.path names it so the caller can point at the file itself.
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
        // Without a namer the full path is the shown name, so the parenthesis appears only when a
        // namer gives a path different from what was written.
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
        // For ca, a missing file or one whose failure carries no hint of its own gets the
        // administrator hint; a Refused failure keeps its own hint.
        if (option.name == "ca" && why.why != platform::Failure::Refused &&
            (missing || why.hint.isEmpty()))
            error.hint = QStringLiteral("请向VPN管理员索取CA证书，保存为 %1。").arg(named(name));
        return error;
    }

    platform::Result<void> addFile(const Rule& rule, const Option& option, QList<Option>& out) {
        auto body = fileBody(option, option.args[0], rule.content);
        if (!body) return body.error();
        out << inlined(option, option.name, std::move(*body));
        // The inline block built above has no arguments, so a second tls-auth argument, the key
        // direction, is kept as its own key-direction line.
        if (rule.handler == Handler::TlsAuth && option.args.size() > 1)
            out << plain(option, "key-direction", {option.args[1]});
        return {};
    }

    platform::Result<void> addAccount(const Rule& rule, const Option& option, bool inConnection,
                                      QList<Option>& out) {
        // Only a top-level auth-user-pass decides whether the profile asks for its password: yes
        // without arguments, no once a file is inlined.
        if (!inConnection && option.name == "auth-user-pass")
            prepared.asksForPassword = option.args.isEmpty();
        if (option.args.isEmpty()) {
            out << option;
            return {};
        }
        auto body = fileBody(option, option.args[0], rule.content);
        if (!body) return body.error();
        out << inlined(option, option.name, std::move(*body));
        return {};
    }

    platform::Result<void> addHttpProxy(const Rule& rule, const Option& option, bool inConnection,
                                        QList<Option>& out) {
        if (!namesProxyAccountFile(option.args)) {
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
        auto body = fileBody(option, option.args[2], rule.content);
        if (!body) return body.error();
        // E.g. "http-proxy host 8080 auth.txt" becomes "http-proxy host 8080 "" basic" followed by
        // an inline http-proxy-user-pass block with the file's account; a given fourth argument is
        // kept.
        Option proxy = option;
        proxy.args[2] = QByteArray();
        if (proxy.args.size() < 4) proxy.args << "basic";
        out << proxy << inlined(option, "http-proxy-user-pass", std::move(*body));
        return {};
    }

    platform::Result<void> addSetenv(const Rule& rule, const Option& option, bool inConnection,
                                     QList<Option>& out) {
        const QByteArray name = option.args.value(0);
        const QByteArray what = "setenv " + name;
        // "setenv opt X a b" becomes option X with arguments a b, taken as optional, so a refused
        // X is left out instead of failing the profile.
        if (name == "opt" && option.args.size() >= 2) {
            const Option inner = plain(option, option.args[1], option.args.mid(2));
            return addOptional(inner, inConnection, out, what + ' ' + inner.name,
                               QStringLiteral("setenv opt 注明没有它也能连接"));
        }
        if (name == "FORWARD_COMPATIBLE" || name == "CLIENT_CERT") {
            leaveOut(option, what, fromView(rule.leftOut));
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

    // A resolver helper passes to be left out as its rule says.
    platform::Result<void> addScript(const Rule& rule, const Option& option) {
        // A helper adds nothing to out; addPlain then records it as left out when the rule's pass
        // is LeftOut.
        if (resolverHelper(option.args[0])) return {};
        return refuse(
            option, QStringLiteral("程序会带着VPN服务的权限运行，VPN服务不运行配置文件指定的程序"),
            fromView(rule.hint));
    }

    platform::Result<void> addDhcpOption(const Rule& rule, const Option& option,
                                         QList<Option>& out) {
        const QByteArray kind = option.args.value(0);
        const QByteArray what = "dhcp-option " + kind;
        const bool server = kind == "DNS" || kind == "DNS6";
        const bool domain =
            oneOf(kind, {"DOMAIN", "DOMAIN-SEARCH", "ADAPTER_DOMAIN_SUFFIX", "DOMAIN-ROUTE"});
        if (!server && !domain) {
            leaveOut(option, what, fromView(rule.leftOut));
            return {};
        }
        // "DOMAIN-ROUTE ." (every name) is for the DNS hook to take or not:
        // it takes it only while the tunnel carries the default route.
        const bool everyName = kind == "DOMAIN-ROUTE" && option.args.value(1) == ".";
        // Exactly one value after the kind; a server must be a usable address, and a domain kind a
        // valid name unless it is the every-name dot.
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
        // Only the first three characters are kept: "dev tun0" becomes "dev tun" with a notice,
        // while "dev tun" passes with no notice.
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
        // A value that is not a number reads as 0 and passes unchanged; anything above kMaxVerb is
        // lowered to it.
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
        // Only rules that allow it take an inline block; the check happens before the body is read
        // or counted.
        if (!rule.inlineBlock) return refuse(option, QStringLiteral("不能写成内嵌块"), kRemoveLine);
        platform::Result<QByteArray> body = checkedBlock(rule.content, option.body);
        if (!body) return refuse(option, QStringLiteral("内嵌内容%1").arg(body.detail()), kFixLine);
        if (auto counted = countInline(option, body->size()); !counted) return counted;
        // An inline account block means the profile brings its account, wherever the block stands.
        if (option.name == "auth-user-pass") prepared.asksForPassword = false;
        out << inlined(option, option.name, std::move(*body));
        return {};
    }
};

// One sentence for each kind of line: the same option left out for the same
// reason, or changed the same way, is named at its first line with the
// count, so that a long file writes no more into the log at each start than
// a short one.
struct LineKind {
    // The earliest line of the kind, the number of lines, and the first entry met, a left-out one
    // or a notice, never both; the pointers refer into Prepared, which must outlive the list.
    int line = 0;
    int count = 0;
    const LeftOut* left = nullptr;
    const Prepared::Notice* notice = nullptr;
};

// The kinds in the order of their first lines.
QList<LineKind> lineKinds(const Prepared& prepared) {
    QList<LineKind> kinds;
    // Maps a key to the kind's index in kinds; the prefixes L, N and T keep left-out entries and
    // notices apart, and a notice with no label is keyed by its whole text.
    QHash<QString, qsizetype> byKey;
    const auto count = [&](const QString& key, int line, const LeftOut* left,
                           const Prepared::Notice* notice) {
        const auto found = byKey.constFind(key);
        if (found != byKey.cend()) {
            LineKind& kind = kinds[*found];
            ++kind.count;
            // Entries are visited list by list, not by line, so the earliest line is kept by
            // taking the minimum.
            kind.line = std::min(kind.line, line);
            return;
        }
        byKey.insert(key, kinds.size());
        kinds << LineKind{line, 1, left, notice};
    };
    for (const LeftOut& left : prepared.leftOut)
        count(u'L' + shown(left.what) + u'\n' + left.why, left.line, &left, nullptr);
    for (const Prepared::Notice& notice : prepared.notices)
        count(notice.what.isEmpty() ? u'T' + notice.text : u'N' + notice.what + u'\n' + notice.said,
              notice.line, nullptr, &notice);
    // The stable sort keeps equal lines in insertion order, so a left-out kind comes before a
    // notice first seen on the same line.
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const LineKind& a, const LineKind& b) { return a.line < b.line; });
    return kinds;
}

QString sentenceFor(const LineKind& kind) {
    if (kind.left) {
        // A copy, with its line moved to the kind's earliest, so the sentence names the first line
        // and the count.
        LeftOut first = *kind.left;
        first.line = kind.line;
        return leftOutText(first, kind.count);
    }
    Prepared::Notice first = *kind.notice;
    first.line = kind.line;
    return first.what.isEmpty() ? first.text : noticeText(first, kind.count);
}

}  // namespace

QString leftOutText(const LeftOut& left, int lines) {
    return QStringLiteral("配置文件第%1行的“%2”已忽略%3：%4。")
        .arg(left.line)
        .arg(shown(left.what), linesText(lines), left.why);
}

QStringList reportLines(const Prepared& prepared) {
    QStringList lines;
    int untold = 0;
    for (const LineKind& kind : lineKinds(prepared)) {
        // Once the cap is reached, later kinds add only their line counts: with a cap of 2 and
        // kinds of 3, 1, 4 and 2 lines, the last two add 6 to the closing sentence.
        if (lines.size() >= kMaxReportLines) {
            untold += kind.count;
            continue;
        }
        lines << sentenceFor(kind);
    }
    if (untold > 0)
        lines << QStringLiteral("配置文件中另有%1行已忽略或已改写，不再逐一列出。").arg(untold);
    return lines;
}

platform::Result<Prepared> prepareClientConfig(const Config& file, const FileReader& readFile,
                                               const FileNamer& fullPath) {
    Builder builder(readFile, fullPath);
    // Options are added in file order at top level; the first refusal ends the preparation, and
    // later lines are never looked at.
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
    for (const Rule& rule : rules::table())
        if (rule.pass == Pass::Kept)
            names << QByteArray(rule.name.data(), static_cast<qsizetype>(rule.name.size()));
    return names;
}

}  // namespace ovpn
