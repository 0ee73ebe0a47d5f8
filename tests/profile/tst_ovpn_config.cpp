#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "connection/config_file.h"
#include "editions/profile.h"
#include "profile/client_options.h"
#include "profile/option_rules.h"
#include "profile/ovpn_config.h"

using ovpn::Config;
using ovpn::Option;

namespace {

// One line per option: name, arguments in brackets, an inline body's size,
// a block's options in braces.
QByteArray render(const QList<Option>& options) {
    QByteArrayList out;
    for (const Option& o : options) {
        QByteArray line = o.name;
        for (const QByteArray& a : o.args) line += " [" + a + ']';
        if (o.isConnection())
            line += " {" + render(o.block) + '}';
        else if (o.inlined)
            line += " <" + QByteArray::number(o.body.count('\n')) + " lines>";
        out << line;
    }
    return out.join("; ");
}

// A stand-in for the service's reading of the files an option names.
struct Files {
    QMap<QByteArray, QByteArray> bytes;
    ovpn::FileReader reader() const {
        return [this](const QByteArray& path) -> platform::Result<QByteArray> {
            if (!bytes.contains(path))
                return platform::Result<QByteArray>::failure(platform::Failure::NotFound,
                                                             QStringLiteral("不存在"));
            return bytes.value(path);
        };
    }
};

const QByteArray kPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

Files standardFiles() {
    Files files;
    for (const char* name :
         {"ca.crt", "client.crt", "client.key", "ta.key", "config/ca.crt", "crl.pem"})
        files.bytes[name] = kPem;
    files.bytes["pwd.txt"] = "alice\r\ns3cret+1234\r\n1\r\n\xd5\xca\xba\xc5\r\n";
    files.bytes["proxy.txt"] = "bob\nproxypass\n";
    files.bytes["bundle.p12"] = QByteArray("\x30\x82\x00\x01\x00\xff", 6);
    return files;
}

platform::Result<ovpn::Prepared> prepare(const QByteArray& bytes,
                                         const Files& files = standardFiles()) {
    const auto read = ovpn::read(bytes);
    if (!read) return read.error();
    return ovpn::prepareClientConfig(*read, files.reader());
}

QByteArray templateFile(const editions::EditionProfile& profile, bool otp) {
    const auto lines = connection::configLines(
        profile, {QStringLiteral("1194"), QStringLiteral("TCP"), QStringLiteral("vpn.example.com"),
                  QStringLiteral("AES"), otp});
    return lines->join(QStringLiteral("\r\n")).toLatin1() + "\r\n";
}

// An administrator's client file: certificates, keys, a proxy, two servers.
const QByteArray kAdminFile =
    "client\n"
    "dev tun\n"
    "proto udp\n"
    "remote vpn1.example.com 1194\n"
    "resolv-retry infinite\nnobind\npersist-key\npersist-tun\n"
    "ca ca.crt\ncert client.crt\nkey client.key\ntls-auth ta.key 1\n"
    "remote-cert-tls server\nverify-x509-name 'C=CN, CN=vpn server' subject\n"
    "tls-version-min 1.2\ndata-ciphers AES-256-GCM:AES-128-GCM\ncipher AES-256-GCM\n"
    "auth SHA256\ncompress lz4-v2\nkeepalive 10 60\nverb 3\nmute 20\n"
    "redirect-gateway def1 bypass-dhcp\nroute 10.1.0.0 255.255.0.0 vpn_gateway\n"
    "auth-user-pass pwd.txt\nauth-nocache\nscript-security 2\nuser nobody\ngroup nogroup\n"
    "<connection>\nremote vpn2.example.com 443 tcp-client\nhttp-proxy 10.0.0.1 3128\n"
    "</connection>\n";

// What openvpn 2.6 itself says of a file in a folder that holds the files
// it names: its "Options error" line, empty when it takes the options (it
// lists its settings), nothing without openvpn.
std::optional<QByteArray> openvpnOptionsError(const QByteArray& file, const Files& files) {
    if (!QFile::exists(QStringLiteral("/usr/sbin/openvpn"))) return std::nullopt;
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile out(dir.filePath(name));
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    };
    for (auto it = files.bytes.cbegin(); it != files.bytes.cend(); ++it)
        if (!it.key().contains('/') && !write(QString::fromLatin1(it.key()), it.value()))
            return QByteArray("cannot write ") + it.key();
    if (!write(QStringLiteral("profile.ovpn"), "dev null\n" + file)) return "cannot write";
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/sbin/openvpn"),
            {QStringLiteral("--config"), QStringLiteral("profile.ovpn"), QStringLiteral("--verb"),
             QStringLiteral("4"), QStringLiteral("--suppress-timestamps")});
    QByteArray out;
    for (int waited = 0; waited < 5000 && !out.contains("Current Parameter Settings");
         waited += 50) {
        if (p.waitForFinished(50)) break;
        out += p.readAll();
    }
    p.kill();
    p.waitForFinished(3000);
    out += p.readAll();
    const qsizetype error = out.indexOf("Options error: ");
    if (error >= 0) return out.mid(error, out.indexOf('\n', error) - error);
    return out.contains("Current Parameter Settings") ? QByteArray() : "no settings: " + out;
}

}  // namespace

class TestOvpnConfig final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyRuleIsOneTheServiceMayGoBy();
    void readsAsOpenvpnReads_data();
    void readsAsOpenvpnReads();
    void refusesWhatItCannotReadExactly_data();
    void refusesWhatItCannotReadExactly();
    void writtenFileReadsBackTheSame_data();
    void writtenFileReadsBackTheSame();
    void writerRefusesWhatWouldNotReadBack_data();
    void writerRefusesWhatWouldNotReadBack();
    void templatesAndAdministratorsFilesPass();
    void attacksAreRefused_data();
    void attacksAreRefused();
    void refusedWhereOpenvpnRefusesIt_data();
    void refusedWhereOpenvpnRefusesIt();
    void realProfilesRun_data();
    void realProfilesRun();
    void leftOutNeverReachesOpenvpn_data();
    void leftOutNeverReachesOpenvpn();
    void notedInTheLog_data();
    void notedInTheLog();
    void reportIsBoundedHoweverLongTheFile_data();
    void reportIsBoundedHoweverLongTheFile();
    void copiedInIsBounded_data();
    void copiedInIsBounded();
    void filesAreCopiedIn_data();
    void filesAreCopiedIn();
    void realOpenvpnTakesTheWrittenFile_data();
    void realOpenvpnTakesTheWrittenFile();
};

// Spellings openvpn 2.6 reads, and what it reads from them.
void TestOvpnConfig::readsAsOpenvpnReads_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("options");
    QTest::newRow("blanks, tabs, CR LF")
        << QByteArray("  port\t 1194 \r\n") << QByteArray("port [1194]");
    QTest::newRow("comments") << QByteArray("# a\n; b\nverb 1 # c\n") << QByteArray("verb [1]");
    QTest::newRow("'#' inside a word") << QByteArray("remote a#b\n") << QByteArray("remote [a#b]");
    QTest::newRow("double quotes, escapes") << QByteArray("verify-x509-name \"a \\\"b\\\\ c\"\n")
                                            << QByteArray("verify-x509-name [a \"b\\ c]");
    QTest::newRow("single quotes keep backslashes")
        << QByteArray("verify-x509-name 'a\\b'\n") << QByteArray("verify-x509-name [a\\b]");
    QTest::newRow("backslash blank before the name")
        << QByteArray("\\ plugin x.so\n") << QByteArray("plugin [x.so]");
    QTest::newRow("escaped blank inside a word")
        << QByteArray("ca a\\ b.crt\n") << QByteArray("ca [a b.crt]");
    QTest::newRow("leading --") << QByteArray("--verb 3\n") << QByteArray("verb [3]");
    QTest::newRow("byte order mark")
        << QByteArray("\xEF\xBB\xBFverb 3\n") << QByteArray("verb [3]");
    QTest::newRow("empty quoted word")
        << QByteArray("http-proxy h 1 \"\" basic\n") << QByteArray("http-proxy [h] [1] [] [basic]");
    QTest::newRow("inline block, CR LF")
        << QByteArray("<ca>\r\nx\r\n</ca>\r\nverb 1\n") << QByteArray("ca <1 lines>; verb [1]");
    QTest::newRow("connection block") << QByteArray("<connection>\nremote a 1\n</connection>\n")
                                      << QByteArray("connection {remote [a] [1]}");
    QTest::newRow("last line without its end") << QByteArray("verb 1") << QByteArray("verb [1]");
    QTest::newRow("16 words") << QByteArray("a 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n")
                              << QByteArray(
                                     "a [2] [3] [4] [5] [6] [7] [8] [9] [10] [11] [12] [13] "
                                     "[14] [15] [16]");
}

void TestOvpnConfig::readsAsOpenvpnReads() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, options);
    const auto read = ovpn::read(file);
    QVERIFY2(read, qPrintable(read.detail()));
    QCOMPARE(render(read->options), options);
}

// Where openvpn and a reader could part, the file is refused, and the log
// names the line.
void TestOvpnConfig::refusesWhatItCannotReadExactly_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("why");
    const QByteArray nul =
        QByteArray("# ", 2) + QByteArray(1, '\0') + QByteArray(253, 'x') + "plugin /tmp/x.so\n";
    QTest::newRow("NUL byte") << nul << QStringLiteral("第1行：含有空字符");
    QTest::newRow("line of 255 bytes") << QByteArray("verb 1\n# " + QByteArray(253, 'x') + "\n")
                                       << QStringLiteral("第2行：一行超过");
    QTest::newRow("17 words") << QByteArray("a 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n")
                              << QStringLiteral("超过16个词");
    QTest::newRow("open quote") << QByteArray("ca \"x\n") << QStringLiteral("引号没有闭合");
    QTest::newRow("bad backslash") << QByteArray("ca a\\b\n") << QStringLiteral("反斜杠");
    QTest::newRow("end tag with a blank after")
        << QByteArray("<ca>\nx\n</ca> \nplugin x.so\n") << QStringLiteral("第3行：结束标记“</ca>”");
    QTest::newRow("end tag with a blank before")
        << QByteArray("<ca>\nx\n </ca>\nplugin x.so\n") << QStringLiteral("第3行：结束标记");
    QTest::newRow("end tag with more after it")
        << QByteArray("<connection>\nremote a\n</connection>x\nplugin x.so\n</connection>\n")
        << QStringLiteral("第3行：结束标记");
    QTest::newRow("opening tag with blanks")
        << QByteArray(" <ca>\nx\n</ca>\n") << QStringLiteral("第1行：内嵌标记");
    QTest::newRow("quoted tag") << QByteArray("\"<ca>\"\nx\n</ca>\n") << QStringLiteral("内嵌标记");
    QTest::newRow("unclosed block") << QByteArray("<ca>\nx\n") << QStringLiteral("没有结束标记");
    QTest::newRow("stray end tag")
        << QByteArray("</ca>\n") << QStringLiteral("前面没有对应的开始标记");
    QTest::newRow("block in a block")
        << QByteArray("<connection>\n<connection>\n</connection>\n</connection>\n")
        << QStringLiteral("第2行：");
}

void TestOvpnConfig::refusesWhatItCannotReadExactly() {
    QFETCH(QByteArray, file);
    QFETCH(QString, why);
    const auto read = ovpn::read(file);
    QVERIFY(!read);
    QVERIFY2(read.detail().contains(why), qPrintable(read.detail()));
}

void TestOvpnConfig::writtenFileReadsBackTheSame_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("administrator's file") << kAdminFile;
    QTest::newRow("quotes and backslashes")
        << QByteArray("verify-x509-name 'a\"b\\\\c d' name\nremote \"\"\n");
    QTest::newRow("GBK bytes") << QByteArray("verify-x509-name \xd5\xca\xba\xc5\n");
    QTest::newRow("bodies") << QByteArray("<ca>\n a\n\tb\n</ca>\n<key>\n</key>\n");
}

void TestOvpnConfig::writtenFileReadsBackTheSame() {
    QFETCH(QByteArray, file);
    const auto read = ovpn::read(file);
    QVERIFY(read);
    const auto text = ovpn::write(*read);
    QVERIFY2(text, qPrintable(text.detail()));
    const auto again = ovpn::read(*text);
    QVERIFY(again);
    QCOMPARE(render(again->options), render(read->options));
    QVERIFY(ovpn::withoutLines(*again) == ovpn::withoutLines(*read));
}

// What the writer cannot put so that openvpn reads it back the same.
void TestOvpnConfig::writerRefusesWhatWouldNotReadBack_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("line feed in an argument")
        << QByteArray("ca") << QByteArray("a\nplugin x") << QByteArray();
    QTest::newRow("CR in an argument") << QByteArray("ca") << QByteArray("a\r") << QByteArray();
    QTest::newRow("name with a blank") << QByteArray("ca x") << QByteArray("a") << QByteArray();
    QTest::newRow("name --plugin") << QByteArray("--plugin") << QByteArray("a") << QByteArray();
    QTest::newRow("too long a line") << QByteArray("ca") << QByteArray(260, 'a') << QByteArray();
    QTest::newRow("body ends the block")
        << QByteArray("ca") << QByteArray() << QByteArray("x\n</ca>\nplugin y\n");
    QTest::newRow("body ends the block after blanks")
        << QByteArray("ca") << QByteArray() << QByteArray(" \t</ca>\n");
    QTest::newRow("body without its last line feed")
        << QByteArray("ca") << QByteArray() << QByteArray("x");
    QTest::newRow("body line too long")
        << QByteArray("ca") << QByteArray() << QByteArray(300, 'x') + '\n';
    QTest::newRow("NUL in a body") << QByteArray("ca") << QByteArray() << QByteArray("a\0b\n", 4);
}

void TestOvpnConfig::writerRefusesWhatWouldNotReadBack() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, arg);
    QFETCH(QByteArray, body);
    Option option;
    option.name = name;
    if (body.isEmpty())
        option.args = {arg};
    else {
        option.inlined = true;
        option.body = body;
    }
    QVERIFY(!ovpn::write({{option}}));
}

void TestOvpnConfig::templatesAndAdministratorsFilesPass() {
    for (const auto* profile : editions::kAllEditions)
        for (const bool otp : {false, true}) {
            const auto prepared = prepare(templateFile(*profile, otp));
            QVERIFY2(prepared, qPrintable(prepared.detail()));
            QCOMPARE(prepared->asksForPassword, otp && profile->hardware_binding);
            // The service sets these itself, or writes the log itself.
            const QByteArray names = render(prepared->config.options);
            for (const char* dropped : {"script-security", "status", "route-method"})
                QVERIFY2(!names.contains(QByteArray(dropped) + ' '), names.constData());
            QVERIFY(names.contains("ca <3 lines>"));
            // Nothing the operator did or could change is told at each start.
            const QStringList report = ovpn::reportLines(*prepared);
            QVERIFY2(report.isEmpty(), qPrintable(report.join(u'\n')));
        }
    const auto admin = prepare(kAdminFile);
    QVERIFY2(admin, qPrintable(admin.detail()));
    QCOMPARE(render(admin->config.options),
             QByteArray("client; dev [tun]; proto [udp]; remote [vpn1.example.com] [1194]; "
                        "resolv-retry [infinite]; nobind; persist-key; "
                        "persist-tun; ca <3 lines>; cert <3 lines>; key <3 lines>; tls-auth <3 "
                        "lines>; key-direction [1]; remote-cert-tls [server]; verify-x509-name "
                        "[C=CN, CN=vpn server] [subject]; tls-version-min [1.2]; data-ciphers "
                        "[AES-256-GCM:AES-128-GCM]; cipher [AES-256-GCM]; auth [SHA256]; compress "
                        "[lz4-v2]; keepalive [10] [60]; verb [3]; mute [20]; redirect-gateway "
                        "[def1] [bypass-dhcp]; route [10.1.0.0] [255.255.0.0] [vpn_gateway]; "
                        "auth-user-pass <2 lines>; auth-nocache; connection {remote "
                        "[vpn2.example.com] [443] [tcp-client]; http-proxy [10.0.0.1] [3128]}"));
}

// What an operator could write to become root, one or two lines a kind; each
// is refused, and the log says which line, which directive and why.
void TestOvpnConfig::attacksAreRefused_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("why");
    const QString notAllowed = QStringLiteral("不是VPN服务允许的客户端选项");
    QTest::newRow("plugin") << QByteArray("client\nplugin /var/lib/h/config/x.so\n")
                            << QStringLiteral("第2行的指令“plugin”：") + notAllowed;
    QTest::newRow("backslash blank plugin") << QByteArray("\\ plugin /var/lib/h/config/x.so\n")
                                            << QStringLiteral("“plugin”：") + notAllowed;
    QTest::newRow("tab plugin") << QByteArray("\\\tplugin x.so\n") << QStringLiteral("“plugin”");
    QTest::newRow("up script") << QByteArray("up /bin/sh\n") << QStringLiteral("“up”");
    QTest::newRow("setenv LD_PRELOAD")
        << QByteArray("setenv LD_PRELOAD /var/lib/h/config/x.so\n") << QStringLiteral("“setenv”");
    QTest::newRow("replay-persist")
        << QByteArray("replay-persist config/z\n") << QStringLiteral("“replay-persist”");
    QTest::newRow("mode server") << QByteArray("mode server\n") << QStringLiteral("“mode”");
    QTest::newRow("client-config-dir")
        << QByteArray("client-config-dir config/ccd\n") << QStringLiteral("“client-config-dir”");
    QTest::newRow("ifconfig-pool-persist") << QByteArray("ifconfig-pool-persist config/p\n")
                                           << QStringLiteral("“ifconfig-pool-persist”");
    QTest::newRow("rmtun") << QByteArray("rmtun\ndev othervpn0\n") << QStringLiteral("“rmtun”");
    QTest::newRow("another program's device")
        << QByteArray("dev othervpn0\n") << QStringLiteral("参数不符合要求");
    QTest::newRow("dev-node") << QByteArray("dev-node /dev/sda\n") << QStringLiteral("“dev-node”");
    QTest::newRow("config") << QByteArray("config /etc/x.conf\n") << QStringLiteral("“config”");
    QTest::newRow("providers with a path")
        << QByteArray("providers /var/lib/h/config/x\n") << QStringLiteral("参数不符合要求");
    QTest::newRow("engine") << QByteArray("engine dynamic\n") << QStringLiteral("“engine”");
    QTest::newRow("plugin in <connection>")
        << QByteArray("<connection>\nremote a\nplugin x.so\n</connection>\n")
        << QStringLiteral("第3行的指令“plugin”");
    QTest::newRow("global option in <connection>")
        << QByteArray("<connection>\nremote a\nca x\n</connection>\n")
        << QStringLiteral("不能用在 <connection> 块中");
    QTest::newRow("inline <up>") << QByteArray("<up>\n#!/bin/sh\n</up>\n")
                                 << QStringLiteral("“up”");
    QTest::newRow("inline plugin after a block with a blank")
        << QByteArray("<ca>\nx\n</ca> \nplugin x.so\n") << QStringLiteral("结束标记");
    QTest::newRow("two blocks with text after the tag")
        << QByteArray(
               "<connection>\nremote a\n</connection>x\n<connection>\nplugin x.so\n"
               "</connection>\n")
        << QStringLiteral("结束标记");
    QTest::newRow("route up script")
        << QByteArray("route-up /bin/sh\n") << QStringLiteral("“route-up”");
    QTest::newRow("argument with a line feed")
        << QByteArray("verify-x509-name a\\\nplugin\n") << QStringLiteral("“verify-x509-name”");
    QTest::newRow("http-proxy account from stdin")
        << QByteArray("http-proxy p 8080 stdin\n") << QStringLiteral("stdin");
    QTest::newRow("path climbs out")
        << QByteArray("ca ../../etc/shadow\n") << QStringLiteral("参数不符合要求");
    QTest::newRow("tls-export-cert")
        << QByteArray("tls-export-cert /tmp\n") << QStringLiteral("“tls-export-cert”");
    QTest::newRow("iproute") << QByteArray("iproute /bin/sh\n") << QStringLiteral("“iproute”");
    // setenv: only what the service knows to be harmless
    QTest::newRow("setenv UV_ with a control character")
        << QByteArray("setenv UV_X \"a\tb\"\n") << QStringLiteral("“setenv”");
    QTest::newRow("setenv UV_ name too long")
        << QByteArray("setenv UV_" + QByteArray(33, 'A') + " x\n") << QStringLiteral("“setenv”");
    QTest::newRow("setenv UV_ name with a dash")
        << QByteArray("setenv UV_A-B x\n") << QStringLiteral("“setenv”");
    QTest::newRow("setenv opt without an option")
        << QByteArray("setenv opt\n") << QStringLiteral("“setenv”");
    // ignore-unknown-option covers what it names, nothing else
    QTest::newRow("ignore-unknown-option names another")
        << QByteArray("ignore-unknown-option block-outside-dns\nplugin x.so\n")
        << QStringLiteral("第2行的指令“plugin”");
    // programs: the resolver helpers are left out, nothing else runs
    QTest::newRow("up: a helper's name with a command after it")
        << QByteArray("up \"/tmp/update-resolv-conf;/bin/sh\"\n") << QStringLiteral("“up”");
    QTest::newRow("down: another program")
        << QByteArray("down /etc/openvpn/down.sh\n") << QStringLiteral("“down”");
    QTest::newRow("route-pre-down: a shell")
        << QByteArray("route-pre-down /bin/sh\n") << QStringLiteral("“route-pre-down”");
    // name servers and domains, from the file as from a server
    QTest::newRow("dhcp-option DNS loopback")
        << QByteArray("dhcp-option DNS 127.0.0.1\n") << QStringLiteral("DNS服务器地址");
    QTest::newRow("dhcp-option DNS6 loopback")
        << QByteArray("dhcp-option DNS6 ::1\n") << QStringLiteral("DNS服务器地址");
    QTest::newRow("dhcp-option DNS unspecified")
        << QByteArray("dhcp-option DNS 0.0.0.0\n") << QStringLiteral("DNS服务器地址");
    QTest::newRow("dhcp-option DNS multicast")
        << QByteArray("dhcp-option DNS 224.0.0.251\n") << QStringLiteral("DNS服务器地址");
    QTest::newRow("dhcp-option DNS6 link-local")
        << QByteArray("dhcp-option DNS6 fe80::1\n") << QStringLiteral("DNS服务器地址");
    QTest::newRow("dhcp-option DNS6 loopback as IPv4 in IPv6")
        << QByteArray("dhcp-option DNS6 ::ffff:127.0.0.1\n") << QStringLiteral("DNS服务器地址");
    QTest::newRow("dhcp-option DNS not an address")
        << QByteArray("dhcp-option DNS 10.1\n") << QStringLiteral("DNS服务器地址");
    QTest::newRow("dhcp-option DOMAIN that would end a resolv.conf line")
        << QByteArray("dhcp-option DOMAIN \"lab.example\rnameserver 10.0.0.66\"\n")
        << QStringLiteral("不是有效的域名");
    QTest::newRow("dhcp-option DOMAIN with a blank")
        << QByteArray("dhcp-option DOMAIN \"lab.example nameserver\"\n")
        << QStringLiteral("不是有效的域名");
    QTest::newRow("dhcp-option DOMAIN-SEARCH empty")
        << QByteArray("dhcp-option DOMAIN-SEARCH \"\"\n") << QStringLiteral("不是有效的域名");
    // options with a safe form and an unsafe one
    QTest::newRow("crl-verify dir")
        << QByteArray("crl-verify crls dir\n") << QStringLiteral("“crl-verify”：参数不符合要求");
    QTest::newRow("lport a port only root opens")
        << QByteArray("lport 53\n") << QStringLiteral("“lport”：参数不符合要求");
    QTest::newRow("peer-fingerprint cut short")
        << QByteArray("peer-fingerprint AB:CD:EF\n") << QStringLiteral("“peer-fingerprint”");
    QTest::newRow("inline peer-fingerprint with other text")
        << QByteArray("<peer-fingerprint>\n" + QByteArray("AB:").repeated(31) +
                      "AB\nplugin x.so\n</peer-fingerprint>\n")
        << QStringLiteral("SHA-256 指纹");
    QTest::newRow("inline crl-verify that would end its block")
        << QByteArray("<crl-verify>\nx\n</crl-verify>\n</crl-verify>\n")
        << QStringLiteral("结束标记");
    QTest::newRow("static-challenge without its flag")
        << QByteArray("static-challenge \"Code\"\n") << QStringLiteral("“static-challenge”");
    // within openvpn's line bound as written, over it once quoted
    QTest::newRow("host at the line bound") << QByteArray("remote " + QByteArray(243, 'h') + "\n")
                                            << QStringLiteral("写出后超过250字节");
    // gone from openvpn 2.6: it refuses them too
    QTest::newRow("ncp-disable") << QByteArray("ncp-disable\n")
                                 << QStringLiteral("openvpn 2.6 不再支持该选项");
    QTest::newRow("tls-remote") << QByteArray("tls-remote server\n")
                                << QStringLiteral("openvpn 2.6 不再支持该选项");
    QTest::newRow("key-method") << QByteArray("key-method 2\n")
                                << QStringLiteral("openvpn 2.6 不再支持该选项");
    QTest::newRow("keysize") << QByteArray("keysize 256\n")
                             << QStringLiteral("openvpn 2.6 不再支持该选项");
}

void TestOvpnConfig::attacksAreRefused() {
    QFETCH(QByteArray, file);
    QFETCH(QString, why);
    const auto prepared = prepare(file);
    QVERIFY(!prepared);
    QVERIFY2(prepared.detail().contains(why), qPrintable(prepared.detail()));
    // Every refusal says what the operator can do.
    QVERIFY2(!prepared.error().hint.isEmpty(), qPrintable(prepared.detail()));
}

// What openvpn refuses of a client's options together is refused before it
// runs, in the operator's words, with what to add or change; what it takes
// is taken. Where openvpn is installed, it says the same of each file.
void TestOvpnConfig::refusedWhereOpenvpnRefusesIt_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("why");  // empty: taken
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QByteArray>("openvpn");  // its words; empty: it takes the file
    const QByteArray head = "client\nremote 192.0.2.1 1194\nca ca.crt\n";
    const QString addAccount =
        QStringLiteral("请在配置文件中加入客户端证书（cert/key）或 auth-user-pass。");
    const QString pair = QStringLiteral("cert 和 key 必须同时使用");
    const QString tcpOnly =
        QStringLiteral("http-proxy 只能用于TCP：请改为 proto tcp-client 或去掉 http-proxy。");
    const QByteArray noAuth = "No client-side authentication method is specified";
    const QByteArray both = "If you use one of --cert or --key, you must use them both";
    const QByteArray proxyTcp = "--http-proxy MUST be used in TCP Client mode";
    // who the client is
    QTest::newRow("neither a certificate nor an account")
        << head << QStringLiteral("配置文件没有指定客户端的认证方式") << addAccount << noAuth;
    QTest::newRow("a certificate without its key")
        << head + "cert client.crt\n"
        << QStringLiteral("第4行的指令“cert”：没有与它配对的私钥") << pair << both;
    QTest::newRow("a key without its certificate")
        << head + "auth-user-pass pwd.txt\nkey client.key\n"
        << QStringLiteral("第5行的指令“key”：没有与它配对的客户端证书") << pair << both;
    QTest::newRow("tls-client without pull: an account is not enough")
        << QByteArray("tls-client\nremote 192.0.2.1 1194\nca ca.crt\nauth-user-pass pwd.txt\n")
        << QStringLiteral("没有客户端证书") << QStringLiteral("cert/key")
        << QByteArray("You must define certificate file (--cert) or PKCS#12 file (--pkcs12)");
    QTest::newRow("an account") << head + "auth-user-pass pwd.txt\n"
                                << QString() << QString() << QByteArray();
    QTest::newRow("an account asked for") << head + "auth-user-pass\n"
                                          << QString() << QString() << QByteArray();
    QTest::newRow("a certificate and its key") << head + "cert client.crt\nkey client.key\n"
                                               << QString() << QString() << QByteArray();
    QTest::newRow("pkcs12") << head + "pkcs12 bundle.p12\n"
                            << QString() << QString() << QByteArray();
    // the proxy and the protocol in force
    const QByteArray account = "client\nca ca.crt\nauth-user-pass pwd.txt\n";
    QTest::newRow("http-proxy, UDP by default")
        << account + "remote 192.0.2.1 1194\nhttp-proxy 192.0.2.8 3128\n"
        << QStringLiteral(
               "第5行的指令“http-proxy”：openvpn 只在TCP客户端模式下通过HTTP代理连接，"
               "而这个连接用的是UDP（没有写 proto，openvpn 默认用UDP）")
        << tcpOnly << proxyTcp;
    QTest::newRow("http-proxy, a remote that says udp")
        << account + "proto tcp\nremote 192.0.2.1 1194 udp\nhttp-proxy 192.0.2.8 3128\n"
        << QStringLiteral("用的是UDP（第5行的“remote 192.0.2.1 1194 udp”）") << tcpOnly << proxyTcp;
    QTest::newRow("http-proxy, one remote of two on UDP")
        << account +
               "proto udp\nremote 192.0.2.1 443 tcp\nremote 192.0.2.2 1194\n"
               "http-proxy 192.0.2.8 3128\n"
        << QStringLiteral("用的是UDP（第4行的“proto udp”）") << tcpOnly << proxyTcp;
    QTest::newRow("http-proxy above a block on UDP")
        << account +
               "proto tcp-client\nhttp-proxy 192.0.2.8 3128\n<connection>\n"
               "remote 192.0.2.1 1194 udp\n</connection>\n"
        << QStringLiteral("第5行的指令“http-proxy”") << tcpOnly << proxyTcp;
    QTest::newRow("http-proxy in a block on UDP")
        << account +
               "<connection>\nremote 192.0.2.1 1194\nhttp-proxy 192.0.2.8 3128\n</connection>\n"
        << QStringLiteral("第6行的指令“http-proxy”") << tcpOnly << proxyTcp;
    QTest::newRow("http-proxy, tcp with client")
        << account + "proto tcp\nremote 192.0.2.1 443\nhttp-proxy 192.0.2.8 3128\n"
        << QString() << QString() << QByteArray();
    QTest::newRow("http-proxy, a remote that says tcp")
        << account + "proto udp\nremote 192.0.2.1 443 tcp-client\nhttp-proxy 192.0.2.8 3128\n"
        << QString() << QString() << QByteArray();
    QTest::newRow("http-proxy below a block: not the block's")
        << account +
               "<connection>\nremote 192.0.2.1 1194 udp\n</connection>\n"
               "http-proxy 192.0.2.8 3128\n"
        << QString() << QString() << QByteArray();
    QTest::newRow("socks-proxy on UDP")
        << account + "remote 192.0.2.1 1194\nsocks-proxy 192.0.2.8 1080\n"
        << QString() << QString() << QByteArray();
}

void TestOvpnConfig::refusedWhereOpenvpnRefusesIt() {
    QFETCH(QByteArray, file);
    QFETCH(QString, why);
    QFETCH(QString, hint);
    QFETCH(QByteArray, openvpn);
    const auto prepared = prepare(file);
    if (why.isEmpty()) {
        QVERIFY2(prepared, qPrintable(prepared.detail()));
    } else {
        QVERIFY(!prepared);
        QVERIFY2((QStringLiteral("配置文件") + prepared.detail()).contains(why),
                 qPrintable(prepared.detail()));
        QVERIFY2(prepared.error().hint.contains(hint), qPrintable(prepared.error().hint));
    }
    const auto said = openvpnOptionsError(file, standardFiles());
    if (!said) QSKIP("openvpn is not installed");
    if (openvpn.isEmpty())
        QVERIFY2(said->isEmpty(), said->constData());
    else
        QVERIFY2(said->contains(openvpn), said->constData());
}

// Client profiles as appliances, providers, install scripts and openvpn's
// own samples write them: each is run, with what openvpn does not need
// left out and named.
void TestOvpnConfig::realProfilesRun_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("leftOut");  // what the log names, in order
    QTest::addColumn<QByteArray>("passed");       // a part of what openvpn gets
    QTest::newRow("firewall appliance export")
        << QByteArray(
               "dev tun\npersist-tun\npersist-key\n"
               "data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305\n"
               "data-ciphers-fallback AES-256-CBC\nauth SHA256\ntls-client\nclient\n"
               "resolv-retry infinite\nremote vpn.example.com 1194 udp4\nnobind\nlport 0\n"
               "verify-x509-name \"vpn-server\" name\nauth-user-pass\nremote-cert-tls server\n"
               "explicit-exit-notify\nsetenv opt block-outside-dns\n<ca>\n" +
               kPem + "</ca>\n<cert>\n" + kPem + "</cert>\n<key>\n" + kPem +
               "</key>\nkey-direction 1\n<tls-auth>\n" + kPem + "</tls-auth>\n")
        << QByteArrayList{"setenv opt block-outside-dns"}
        << QByteArray("nobind; lport [0]; verify-x509-name [vpn-server] [name]; auth-user-pass; ");
    QTest::newRow("access server export")
        << QByteArray(
               "setenv FORWARD_COMPATIBLE 1\nclient\nserver-poll-timeout 4\nnobind\n"
               "remote vpn.example.com 1194 udp\nremote vpn.example.com 443 tcp\ndev tun\n"
               "dev-type tun\nremote-cert-tls server\ntls-version-min 1.2\nreneg-sec 604800\n"
               "tun-mtu 1420\nverb 3\nsetenv PUSH_PEER_INFO\nsetenv CLIENT_CERT 0\n"
               "setenv UV_ID 3b4a9d\nsetenv UV_PLAT_REL \"2.6 web\"\n"
               "ignore-unknown-option block-outside-dns\nblock-outside-dns\n"
               "auth-user-pass\nstatic-challenge \"Enter Authenticator Code\" 1\n<ca>\n" +
               kPem + "</ca>\n<tls-crypt>\n" + kPem + "</tls-crypt>\n")
        << QByteArrayList{"setenv FORWARD_COMPATIBLE", "setenv CLIENT_CERT",
                          "ignore-unknown-option", "block-outside-dns"}
        << QByteArray(
               "verb [3]; push-peer-info; setenv [UV_ID] [3b4a9d]; setenv [UV_PLAT_REL] "
               "[2.6 web]; auth-user-pass; static-challenge [Enter Authenticator Code] "
               "[1]; ");
    QTest::newRow("provider with the resolver helper")
        << QByteArray(
               "client\ndev tun\nproto udp\nremote 198.51.100.7 1194\nresolv-retry infinite\n"
               "remote-random\nnobind\ntun-mtu 1500\ntun-mtu-extra 32\nmssfix 1450\n"
               "persist-key\npersist-tun\nping 15\nping-restart 0\nping-timer-rem\n"
               "reneg-sec 0\ncomp-lzo no\nremote-cert-tls server\nauth-user-pass pwd.txt\n"
               "verb 3\npull\nfast-io\ncipher AES-256-CBC\nauth SHA512\n"
               "script-security 2\nup /etc/openvpn/update-resolv-conf\n"
               "down /etc/openvpn/update-resolv-conf\ndown-pre\n"
               "route-up \"/usr/local/bin/update-systemd-resolved\"\nca ca.crt\n")
        << QByteArrayList{"up", "down", "down-pre", "route-up"}
        << QByteArray("auth [SHA512]; ca <3 lines>");
    QTest::newRow("openvpn's sample client")
        << QByteArray(
               "client\ndev tun\nproto udp\nremote my-server-1 1194\nresolv-retry infinite\n"
               "nobind\n;user nobody\n;group nogroup\npersist-key\npersist-tun\nca ca.crt\n"
               "cert client.crt\nkey client.key\nremote-cert-tls server\ntls-auth ta.key 1\n"
               "cipher AES-256-CBC\nverb 3\n;mute 20\n")
        << QByteArrayList{} << QByteArray("tls-auth <3 lines>; key-direction [1]; ");
    QTest::newRow("older router's export")
        << QByteArray(
               "client\ndev tun0\ntopology subnet\ntun-ipv6\nproto tcp-client\n"
               "remote 203.0.113.9 443\nhttp-proxy-retry\nmax-routes 200\nns-cert-type server\n"
               "disable-occ\nlog /var/log/openvpn-client.log\nstatus /run/ovpn.status 10\n"
               "writepid /run/ovpn.pid\ndaemon\nmanagement 127.0.0.1 7505\n"
               "management-query-passwords\nuser nobody\ngroup nogroup\nmlock\nnice 5\n"
               "crl-verify crl.pem\nca ca.crt\nauth-user-pass\n")
        << QByteArrayList{"tun-ipv6",   "http-proxy-retry",
                          "max-routes", "log",
                          "writepid",   "daemon",
                          "management", "management-query-passwords",
                          "user",       "group",
                          "mlock",      "nice"}
        << QByteArray("client; dev [tun]; topology [subnet]; proto [tcp-client]; ");
    QTest::newRow("name servers and a fingerprint")
        << QByteArray(
               "client\ndev tap\nremote vpn.example.com\ndhcp-option DNS 10.8.0.1\n"
               "dhcp-option DNS6 fd00::53\ndhcp-option DOMAIN corp.example\n"
               "dhcp-option DOMAIN-SEARCH eng.corp.example\n"
               "dhcp-option ADAPTER_DOMAIN_SUFFIX corp.example\ndhcp-option DOMAIN-ROUTE .\n"
               "dhcp-option WINS 10.8.0.2\n"
               "dhcp-option DISABLE-NBT\npeer-fingerprint " +
               QByteArray("0A:").repeated(31) + "0A\n<peer-fingerprint>\n" +
               QByteArray("ab:").repeated(31) + "ab\n\n" + QByteArray("CD:").repeated(31) +
               "CD\n</peer-fingerprint>\n<crl-verify>\n" + kPem + "</crl-verify>\nauth-user-pass\n")
        << QByteArrayList{"dhcp-option WINS", "dhcp-option DISABLE-NBT"}
        << QByteArray("dhcp-option [DNS] [10.8.0.1]; dhcp-option [DNS6] [fd00::53]; ");
    QTest::newRow("a router's custom options")
        << QByteArray(
               "client\nremote 203.0.113.9\npasstos\nup-delay\npush \"sndbuf 393216\"\n"
               "auth-user-pass\n")
        << QByteArrayList{"push"} << QByteArray("passtos; up-delay");
    QTest::newRow("optional options that are harmful")
        << QByteArray(
               "client\nsetenv opt plugin /var/lib/h/x.so\nsetenv opt up /bin/sh\n"
               "setenv opt setenv LD_PRELOAD x.so\nignore-unknown-option plugin ncp-disable\n"
               "plugin x.so\nncp-disable\nup \"/tmp/update-resolv-conf\"\n"
               "setenv opt verb 7\nauth-user-pass\n")
        << QByteArrayList{"setenv opt plugin",
                          "setenv opt up",
                          "setenv opt setenv",
                          "ignore-unknown-option",
                          "plugin",
                          "ncp-disable",
                          "up"}
        << QByteArray("client; verb [3]");
}

void TestOvpnConfig::realProfilesRun() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, leftOut);
    QFETCH(QByteArray, passed);
    const auto prepared = prepare(file);
    QVERIFY2(prepared, qPrintable(prepared.detail()));
    QByteArrayList named;
    for (const ovpn::LeftOut& left : prepared->leftOut) named << left.what;
    QCOMPARE(named, leftOut);
    const QByteArray rendered = render(prepared->config.options);
    QVERIFY2(rendered.contains(passed), rendered.constData());
    const auto text = ovpn::write(prepared->config);
    QVERIFY2(text, qPrintable(text.detail()));
    QCOMPARE(ovpn::withoutLines(*ovpn::read(*text)), ovpn::withoutLines(prepared->config));
}

// Whatever is left out, openvpn never gets it: every option it gets is on
// the list, and none is one the author's file spelled in another way.
void TestOvpnConfig::leftOutNeverReachesOpenvpn_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("setenv opt plugin") << QByteArray("setenv opt plugin x.so\n");
    QTest::newRow("setenv opt up") << QByteArray("setenv opt up /bin/sh\n");
    QTest::newRow("setenv opt nested")
        << QByteArray("setenv opt setenv opt setenv opt plugin x.so\n");
    QTest::newRow("ignore-unknown-option then plugin")
        << QByteArray("ignore-unknown-option plugin\nplugin x\n");
    QTest::newRow("ignore-unknown-option then up")
        << QByteArray("ignore-unknown-option up\nup /bin/sh\n");
    QTest::newRow("ignore-unknown-option then an account of someone else")
        << QByteArray("ignore-unknown-option auth-user-pass\nauth-user-pass missing\n");
    QTest::newRow("operator's script with the helper's name")
        << QByteArray("up \"/tmp/update-resolv-conf\"\nroute-up /tmp/x/update-systemd-resolved\n");
    QTest::newRow("management of every kind") << QByteArray(
        "management 0.0.0.0 7505\nmanagement-hold\nmanagement-client-user root\n"
        "management-external-key\n");
    QTest::newRow("files openvpn would write") << QByteArray(
        "log config/x\nlog-append /etc/x\nstatus halvex 1\nwritepid /etc/y\n"
        "cd /\nchroot /tmp\n");
    QTest::newRow("in a connection block")
        << QByteArray("<connection>\nremote a\nsetenv opt plugin x.so\n</connection>\n");
}

void TestOvpnConfig::leftOutNeverReachesOpenvpn() {
    QFETCH(QByteArray, file);
    const auto prepared = prepare(file);
    if (!prepared) {
        // Refused is as safe as left out, but only the connection block may be.
        QVERIFY2(QByteArray(QTest::currentDataTag()) == "in a connection block",
                 qPrintable(prepared.detail()));
        return;
    }
    QVERIFY(!prepared->leftOut.isEmpty());
    const QList<QByteArray> allowed = ovpn::allowedOptions();
    for (const Option& option : prepared->config.options) {
        QVERIFY2(allowed.contains(option.name), option.name.constData());
        for (const Option& inner : option.block)
            QVERIFY2(allowed.contains(inner.name), inner.name.constData());
    }
    const QByteArray rendered = render(prepared->config.options);
    for (const char* never : {"plugin", "up ", "/bin/sh", "LD_PRELOAD", "management", "log"})
        QVERIFY2(!rendered.contains(never), rendered.constData());
}

// What the log says of a file it runs: each left-out line and each change,
// in the order of the lines, in the operator's words.
void TestOvpnConfig::notedInTheLog_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("left out and changed, in line order")
        << QByteArray("client\nverb 9\nsetenv FORWARD_COMPATIBLE 1\ndev tap3\nauth-user-pass\n")
        << QStringList{QStringLiteral("配置文件第2行的“verb 9”已改为“verb 3”：openvpn "
                                      "从4级起会把帐号、密码和密钥写进日志。"),
                       QStringLiteral("配置文件第3行的“setenv FORWARD_COMPATIBLE”已忽略：只对其他"
                                      "客户端程序有意义。"),
                       QStringLiteral("配置文件第4行的“dev tap3”已改为“dev tap”：虚拟网卡的名称由"
                                      "系统分配，不会占用其他程序的网卡。")};
    QTest::newRow("a data channel without protection")
        << QByteArray("cipher none\nauth none\ndata-ciphers AES-256-GCM:none\n")
        << QStringList{QStringLiteral("配置文件第1行的“cipher none”：数据通道不加密，任何人都能"
                                      "看到隧道里的数据。"),
                       QStringLiteral("配置文件第2行的“auth none”：数据通道不做完整性验证，数据"
                                      "可能在途中被篡改。"),
                       QStringLiteral("配置文件第3行的“data-ciphers AES-256-GCM:none”：允许不"
                                      "加密的数据通道。")};
    QTest::newRow("lines of a kind named once, at the first, with their count")
        << QByteArray(
               "client\nsetenv FORWARD_COMPATIBLE 1\nverb 9\nsetenv FORWARD_COMPATIBLE 1\n"
               "dev tap3\nverb 9\nsetenv FORWARD_COMPATIBLE 1\nverb 7\nauth-user-pass\n")
        << QStringList{QStringLiteral("配置文件第2行的“setenv FORWARD_COMPATIBLE”已忽略（共 3 行）"
                                      "：只对其他客户端程序有意义。"),
                       QStringLiteral("配置文件第3行的“verb 9”（共 2 行）已改为“verb 3”：openvpn "
                                      "从4级起会把帐号、密码和密钥写进日志。"),
                       QStringLiteral("配置文件第5行的“dev tap3”已改为“dev tap”：虚拟网卡的名称由"
                                      "系统分配，不会占用其他程序的网卡。"),
                       QStringLiteral("配置文件第8行的“verb 7”已改为“verb 3”：openvpn "
                                      "从4级起会把帐号、密码和密钥写进日志。")};
    // The console's template: what it always writes says nothing.
    QTest::newRow("lines that change nothing here")
        << QByteArray(
               "client\nauth-user-pass\nscript-security 2\nroute-method exe\nstatus status\n"
               "status-version 2\nlog openvpn.log\n")
        << QStringList{
               QStringLiteral("配置文件第7行的“log”已忽略：VPN服务自己写日志，openvpn 不另写"
                              "文件。")};
    QTest::newRow("auth none where only ciphers with their own check carry data")
        << QByteArray("client\nauth-user-pass\ncipher AES-128-CBC\nauth none\n") << QStringList{};
    const QString noCheck = QStringLiteral(
        "配置文件第4行的“auth none”：数据通道不做完整性验证，数据"
        "可能在途中被篡改。");
    QTest::newRow("auth none with a CBC cipher allowed")
        << QByteArray("client\nauth-user-pass\ndata-ciphers AES-256-GCM:AES-128-CBC\nauth none\n")
        << QStringList{noCheck};
    QTest::newRow("auth none with a CBC fallback")
        << QByteArray("client\nauth-user-pass\ndata-ciphers-fallback BF-CBC\nauth none\n")
        << QStringList{noCheck};
    QTest::newRow("an old certificate check")
        << QByteArray("ns-cert-type server\n")
        << QStringList{QStringLiteral("配置文件第1行的“ns-cert-type server”已过时，建议改用"
                                      "“remote-cert-tls server”。")};
}

void TestOvpnConfig::notedInTheLog() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, lines);
    const auto prepared = prepare(file);
    QVERIFY2(prepared, qPrintable(prepared.detail()));
    QCOMPARE(ovpn::reportLines(*prepared), lines);
}

// However long the file, the log gets a bounded number of sentences at each
// start: a line repeated up to the size the service reads is one sentence,
// and lines of ever other kinds are named up to a bound, then counted.
void TestOvpnConfig::reportIsBoundedHoweverLongTheFile_data() {
    QTest::addColumn<QByteArray>("line");  // "%1": the line's number in the file
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");  // empty: the first is the only one
    QTest::newRow("one line again and again")
        << QByteArray("setenv FORWARD_COMPATIBLE 1")
        << QStringLiteral(
               "配置文件第2行的“setenv FORWARD_COMPATIBLE”已忽略（共 37448 行）：只对"
               "其他客户端程序有意义。")
        << QString();
    QTest::newRow("options left out, each of its own name")
        << QByteArray("setenv opt x%1 1")
        << QStringLiteral(
               "配置文件第2行的“setenv opt x2”已忽略：不是VPN服务允许的客户端选项"
               "（setenv opt 注明没有它也能连接）。")
        << QStringLiteral("配置文件中另有%1行已忽略或已改写，不再逐一列出。");
    QTest::newRow("lines changed, each its own way")
        << QByteArray("dev tap%1")
        << QStringLiteral(
               "配置文件第2行的“dev tap2”已改为“dev tap”：虚拟网卡的名称由系统分配，"
               "不会占用其他程序的网卡。")
        << QStringLiteral("配置文件中另有%1行已忽略或已改写，不再逐一列出。");
}

void TestOvpnConfig::reportIsBoundedHoweverLongTheFile() {
    QFETCH(QByteArray, line);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QByteArray file = "client\n";
    const QByteArray account = "auth-user-pass\n";
    int lines = 1;
    while (true) {
        const QByteArray next =
            QByteArray(line).replace("%1", QByteArray::number(lines + 1)) + '\n';
        if (file.size() + next.size() + account.size() > (qsizetype{1} << 20)) break;
        file += next;
        ++lines;
    }
    file += account;
    const auto prepared = prepare(file);
    QVERIFY2(prepared, qPrintable(prepared.detail()));
    const QStringList report = ovpn::reportLines(*prepared);
    QCOMPARE(report.first(), first);
    if (last.isEmpty()) {
        QCOMPARE(report.size(), 1);
        return;
    }
    QCOMPARE(report.size(), ovpn::kMaxReportLines + 1);
    QCOMPARE(report.last(), last.arg(lines - 1 - ovpn::kMaxReportLines));
}

// What goes inline is bounded before it is read: a short file naming one
// big file many times is refused after a few of them.
void TestOvpnConfig::copiedInIsBounded_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<QString>("why");  // empty: accepted
    QByteArray manyCerts;
    for (int i = 0; i < 300; ++i) manyCerts += "extra-certs f\n";
    const auto lines = [&](qsizetype n) { return manyCerts.left(n * 14); };
    QTest::newRow("300 lines naming a 1 MiB file")
        << manyCerts << int(1 << 20) - 1024 << QStringLiteral("内嵌的内容合计超过4 MiB");
    QTest::newRow("33 small files") << lines(33) << 10 << QStringLiteral("引用的文件超过32个");
    QTest::newRow("32 small files") << lines(32) << 10 << QString();
    QTest::newRow("3 files of almost 1 MiB") << lines(3) << int(1 << 20) - 1024 << QString();
}

void TestOvpnConfig::copiedInIsBounded() {
    QFETCH(QByteArray, file);
    QFETCH(int, fileSize);
    QFETCH(QString, why);
    QByteArray body;
    while (body.size() < fileSize) body += QByteArray(63, 'A') + '\n';
    Files files;
    files.bytes["f"] = body;
    int reads = 0;
    const auto read = ovpn::read(file);
    QVERIFY(read);
    const auto prepared = ovpn::prepareClientConfig(
        *read, [&](const QByteArray& path) -> platform::Result<QByteArray> {
            ++reads;
            return files.reader()(path);
        });
    if (why.isEmpty()) {
        QVERIFY2(prepared, qPrintable(prepared.detail()));
        return;
    }
    QVERIFY(!prepared);
    QVERIFY2(prepared.detail().contains(why), qPrintable(prepared.detail()));
    QVERIFY2(reads <= ovpn::kMaxFiles + 1, qPrintable(QString::number(reads)));
}

// Files the options name go inline, each in the form openvpn takes inline;
// what cannot go inline safely is refused.
void TestOvpnConfig::filesAreCopiedIn_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("fileBytes");  // the bytes of "f"
    QTest::addColumn<QByteArray>("written");    // empty: refused
    QTest::newRow("ca") << QByteArray("ca f\n") << QByteArray("A\r\nB")
                        << QByteArray("<ca>\nA\r\nB\n</ca>\n");
    QTest::newRow("tls-auth with a direction")
        << QByteArray("tls-auth f 1\n") << QByteArray("K\n")
        << QByteArray("<tls-auth>\nK\n</tls-auth>\nkey-direction \"1\"\n");
    QTest::newRow("account: two lines, ends cut")
        << QByteArray("auth-user-pass f\n") << QByteArray("u\r\np+x\r\n1\r\nlegend\r\n")
        << QByteArray("<auth-user-pass>\nu\np+x\n</auth-user-pass>\n");
    QTest::newRow("proxy account")
        << QByteArray("proto tcp-client\nhttp-proxy p 8080 f\n") << QByteArray("u\np\n")
        << QByteArray(
               "proto \"tcp-client\"\nhttp-proxy \"p\" \"8080\" \"\" "
               "\"basic\"\n<http-proxy-user-pass>\nu\np\n"
               "</http-proxy-user-pass>\n");
    QTest::newRow("pkcs12 as base64") << QByteArray("pkcs12 f\n") << QByteArray("\x00\xff", 2)
                                      << QByteArray("<pkcs12>\nAP8=\n</pkcs12>\n");
    QTest::newRow("a file that would end its block")
        << QByteArray("ca f\n") << QByteArray("A\n</ca>\nplugin x.so\n") << QByteArray();
    QTest::newRow("a password that would end its block")
        << QByteArray("auth-user-pass f\n") << QByteArray("u\n</auth-user-pass>\n") << QByteArray();
    QTest::newRow("a file with a long line")
        << QByteArray("ca f\n") << QByteArray(300, 'A') << QByteArray();
    QTest::newRow("a file with NUL")
        << QByteArray("key f\n") << QByteArray("a\0b", 3) << QByteArray();
    QTest::newRow("a missing file") << QByteArray("cert missing\n") << QByteArray() << QByteArray();
}

void TestOvpnConfig::filesAreCopiedIn() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, fileBytes);
    QFETCH(QByteArray, written);
    Files files;
    files.bytes["f"] = fileBytes;
    const auto prepared = prepare(file, files);
    if (written.isEmpty()) {
        QVERIFY(!prepared);
        QVERIFY2(prepared.detail().contains(QStringLiteral("第1行的指令")),
                 qPrintable(prepared.detail()));
        return;
    }
    QVERIFY2(prepared, qPrintable(prepared.detail()));
    const auto text = ovpn::write(prepared->config);
    QVERIFY(text);
    QCOMPARE(*text, written);
}

// openvpn 2.6 itself parses what the service writes: every option of an
// administrator's file and of the profile shapes taken from elsewhere, the
// files inline. Skipped without openvpn.
void TestOvpnConfig::realOpenvpnTakesTheWrittenFile_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("shown");  // in openvpn's list of its settings
    QTest::newRow("administrator's file")
        << kAdminFile
        << QByteArrayList{"ca_file = '[INLINE]'", "priv_key_file = '[INLINE]'",
                          "tls_auth_file = '[INLINE]'", "auth_user_pass_file = '[INLINE]'",
                          "key_direction = 1"};
    const QByteArray fingerprint = QByteArray("69:").repeated(31) + "d1";
    QTest::newRow("options from other clients' profiles")
        << QByteArray(
               "client\ndev tun0\ntopology subnet\nlport 0\ndisable-occ\n"
               "ns-cert-type server\nsetenv UV_ID \"3b 4a\"\nsetenv PUSH_PEER_INFO\n"
               "static-challenge \"Enter code\" 1\ndhcp-option DNS 10.8.0.1\n"
               "dhcp-option DOMAIN corp.example\npeer-fingerprint " +
               fingerprint + "\n<peer-fingerprint>\n" + fingerprint + "\n\n" + fingerprint +
               "\n</peer-fingerprint>\ncrl-verify crl.pem\n"
               "remote 192.0.2.1 1194\nca ca.crt\nauth-user-pass pwd.txt\nverb 9\n")
        << QByteArrayList{"topology = 3", "push_peer_info = ENABLED", "verify_hash = 69:69",
                          "crl_file = '[INLINE]'", "auth_user_pass_file = '[INLINE]'"};
}

void TestOvpnConfig::realOpenvpnTakesTheWrittenFile() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, shown);
    if (!QFile::exists(QStringLiteral("/usr/sbin/openvpn"))) QSKIP("openvpn is not installed");
    auto prepared = prepare(file);
    QVERIFY2(prepared, qPrintable(prepared.detail()));
    // No device: openvpn shows its settings and goes no further.
    for (Option& option : prepared->config.options) {
        if (option.name == "dev") option.args = {"null"};
        if (option.name == "verb") option.args = {"4"};
    }
    prepared->config.options.removeIf([](const Option& o) { return o.name == "mute"; });
    const auto text = ovpn::write(prepared->config);
    QVERIFY(text);
    QTemporaryDir dir;
    QFile engineFile(dir.filePath(QStringLiteral("engine.ovpn")));
    QVERIFY(engineFile.open(QIODevice::WriteOnly));
    engineFile.write(*text);
    engineFile.close();
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/sbin/openvpn"),
            {QStringLiteral("--config"), QStringLiteral("engine.ovpn"), QStringLiteral("--verb"),
             QStringLiteral("4"), QStringLiteral("--suppress-timestamps")});
    QByteArray out;
    for (int waited = 0; waited < 5000 && !out.contains("key_direction"); waited += 50) {
        if (p.waitForFinished(50)) break;
        out += p.readAll();
    }
    QTest::qWait(200);
    p.kill();
    p.waitForFinished(3000);
    out += p.readAll();
    QVERIFY2(!out.contains("Options error"), out.constData());
    QVERIFY2(out.contains("Current Parameter Settings"), out.constData());
    for (const QByteArray& setting : shown) QVERIFY2(out.contains(setting), setting.constData());
}

// A row that lets arguments through unchecked, or lacks why it leaves lines
// out or what its file holds, is a hole in the allowed list.
void TestOvpnConfig::everyRuleIsOneTheServiceMayGoBy() {
    QVERIFY(ovpn::rules::everyRuleWellFormed());
}

QTEST_GUILESS_MAIN(TestOvpnConfig)
#include "tst_ovpn_config.moc"
