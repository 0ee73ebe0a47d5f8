/*
 * Refuses a parsed configuration that openvpn would reject as a whole. Client authentication is
 * checked first, then the proxy of each connection, and the first refusal found is returned with
 * Failure::Refused, a detail naming the line and a hint. For the proxy check, ways rebuilds the
 * connections openvpn would make, so that each http-proxy is judged against the protocol in force
 * on its own connection.
 */
#include "profile/whole_profile.h"

#include <QString>

#include "profile/option_checks.h"

namespace ovpn {

namespace {

using checks::oneOf;

platform::Error refusal(const QString& detail, const QString& hint) {
    platform::Error error(platform::Failure::Refused, detail);
    error.hint = hint;
    return error;
}

// Cuts the text at 64 bytes before decoding it for the message.
QString shown(const QByteArray& s) { return QString::fromUtf8(s.left(64)); }

// Looks only at top-level options, never inside <connection> blocks, and returns the first match.
const Option* find(const Config& config, const char* name) {
    for (const Option& option : config.options)
        if (option.name == name) return &option;
    return nullptr;
}

// ---- who the client is ---------------------------------------------------------

platform::Result<void> checkAuthentication(const Config& config) {
    // The order matters. Without client or tls-client nothing is checked, and pkcs12 alone
    // suffices. Next, cert and key must pair. Without pull only certificates count: "tls-client"
    // plus "auth-user-pass" is refused at the !pull check, while "client" plus "auth-user-pass"
    // passes.
    const bool client = find(config, "client") != nullptr;
    if (!client && !find(config, "tls-client")) return {};  // no TLS: nothing to prove
    if (find(config, "pkcs12")) return {};
    const Option* cert = find(config, "cert");
    const Option* key = find(config, "key");
    const bool pull = client || find(config, "pull");
    if (cert && !key)
        return refusal(
            QStringLiteral("第%1行的指令“cert”：没有与它配对的私钥（key）").arg(cert->line),
            QStringLiteral("cert 和 key 必须同时使用：请在配置文件中加入 key，或删除这一行后再"
                           "启动。"));
    if (key && !cert)
        return refusal(
            QStringLiteral("第%1行的指令“key”：没有与它配对的客户端证书（cert）").arg(key->line),
            QStringLiteral("cert 和 key 必须同时使用：请在配置文件中加入 cert，或删除这一行后"
                           "再启动。"));
    if (cert) return {};
    if (!pull)
        return refusal(QStringLiteral("没有客户端证书（不带 pull 的 tls-client 只能用证书认证）"),
                       QStringLiteral("请在配置文件中加入客户端证书（cert/key）或 pkcs12，或改用 "
                                      "client。"));
    if (find(config, "auth-user-pass")) return {};
    return refusal(QStringLiteral("没有指定客户端的认证方式（客户端证书或帐号），openvpn 无法"
                                  "登录服务器"),
                   QStringLiteral("请在配置文件中加入客户端证书（cert/key）或 auth-user-pass。"));
}

// ---- the way to the server -------------------------------------------------------

// One connection as openvpn makes them: a <connection> block starts from the
// options above it and goes on with its own; without blocks, each remote
// outside one takes every option of the file, with its own protocol where it
// names one; without a remote, the file's options make the one connection.
struct Way {
    QByteArray proto = "udp";  // openvpn's default
    // Points into the Config, which must outlive the Way; null means the UDP default is in force.
    const Option* protoFrom = nullptr;
    const Option* proxy = nullptr;
};

void setProto(Way& way, const Option& option, const QByteArray& proto) {
    way.proto = proto;
    way.protoFrom = &option;
}

// A remote's third argument sets the protocol here only inside a block; ways handles remotes
// outside blocks. A later option overwrites an earlier one, so the last proto wins.
void take(Way& way, const Option& option, bool inBlock) {
    if (option.name == "proto" && option.args.size() == 1)
        setProto(way, option, option.args[0]);
    else if (inBlock && option.name == "remote" && option.args.size() >= 3)
        setProto(way, option, option.args[2]);
    else if (option.name == "http-proxy")
        way.proxy = &option;
}

QList<Way> ways(const Config& config) {
    Way file;
    QList<Way> blocks;
    QList<const Option*> remotes;
    for (const Option& option : config.options) {
        if (option.isConnection()) {
            // A block starts from the file's options as they stand at its position; options after
            // it do not reach it. For example, with "proto tcp-client" above "<connection> remote
            // h 1194 udp </connection>", the block's way is UDP.
            Way block = file;
            for (const Option& inner : option.block) take(block, inner, true);
            blocks << block;
        } else if (option.name == "remote") {
            remotes << &option;
        } else {
            take(file, option, false);
        }
    }
    // Once any block exists, remotes outside blocks make no way of their own.
    if (!blocks.isEmpty()) return blocks;
    if (remotes.isEmpty()) return {file};
    QList<Way> each;
    for (const Option* remote : remotes) {
        Way way = file;
        if (remote->args.size() >= 3) setProto(way, *remote, remote->args[2]);
        each << way;
    }
    return each;
}

// "tcp-server" never counts, and plain "tcp" counts only with client.
bool tcpClient(const QByteArray& proto, bool client) {
    return oneOf(proto, {"tcp-client", "tcp4-client", "tcp6-client"}) ||
           (client && oneOf(proto, {"tcp", "tcp4", "tcp6"}));
}

// Where the protocol in force comes from, for the operator to find it.
QString protoSource(const Way& way) {
    if (!way.protoFrom) return QStringLiteral("没有写 proto，openvpn 默认用UDP");
    QByteArray what = way.protoFrom->name;
    for (const QByteArray& arg : way.protoFrom->args) what += ' ' + arg;
    return QStringLiteral("第%1行的“%2”").arg(way.protoFrom->line).arg(shown(what));
}

platform::Result<void> checkProxy(const Config& config) {
    const bool client = find(config, "client") != nullptr;
    for (const Way& way : ways(config)) {
        if (!way.proxy || tcpClient(way.proto, client)) continue;
        return refusal(
            QStringLiteral("第%1行的指令“http-proxy”：openvpn 只在TCP客户端模式下通过HTTP代理"
                           "连接，而这个连接%2（%3）")
                .arg(way.proxy->line)
                .arg(way.proto.startsWith("udp") ? QStringLiteral("用的是UDP")
                                                 : QStringLiteral("不是TCP客户端模式"),
                     protoSource(way)),
            QStringLiteral("http-proxy 只能用于TCP：请改为 proto tcp-client 或去掉 http-proxy。"));
    }
    return {};
}

}  // namespace

platform::Result<void> checkAsAWhole(const Config& config) {
    // A profile failing both checks reports only the authentication refusal.
    if (auto proven = checkAuthentication(config); !proven) return proven;
    return checkProxy(config);
}

}  // namespace ovpn
