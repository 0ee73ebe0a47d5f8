#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "connection/config_file.h"
#include "editions/profile.h"
#include "profile/client_options.h"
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
    for (const char* name : {"ca.crt", "client.crt", "client.key", "ta.key", "config/ca.crt"})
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

}  // namespace

class TestOvpnConfig final : public QObject {
    Q_OBJECT
private Q_SLOTS:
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
    void filesAreCopiedIn_data();
    void filesAreCopiedIn();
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
    QTest::newRow("setenv opt") << QByteArray("setenv opt up /bin/sh\n")
                                << QStringLiteral("“setenv”");
    QTest::newRow("log") << QByteArray("log config/x\n") << QStringLiteral("“log”");
    QTest::newRow("log-append") << QByteArray("log-append /etc/x\n")
                                << QStringLiteral("“log-append”");
    QTest::newRow("writepid") << QByteArray("writepid config/y\n") << QStringLiteral("“writepid”");
    QTest::newRow("status into a link")
        << QByteArray("status config/x\n") << QStringLiteral("“status”：参数不符合要求");
    QTest::newRow("status over the program")
        << QByteArray("status halvex 1\n") << QStringLiteral("“status”：参数不符合要求");
    QTest::newRow("script-security 3")
        << QByteArray("script-security 3\n") << QStringLiteral("“script-security”：参数不符合要求");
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
    QTest::newRow("management") << QByteArray("management 0.0.0.0 7505\n")
                                << QStringLiteral("“management”");
    QTest::newRow("config") << QByteArray("config /etc/x.conf\n") << QStringLiteral("“config”");
    QTest::newRow("cd, chroot") << QByteArray("cd /\n") << QStringLiteral("“cd”");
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
}

void TestOvpnConfig::attacksAreRefused() {
    QFETCH(QByteArray, file);
    QFETCH(QString, why);
    const auto prepared = prepare(file);
    QVERIFY(!prepared);
    QVERIFY2(prepared.detail().contains(why), qPrintable(prepared.detail()));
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
        << QByteArray("http-proxy p 8080 f\n") << QByteArray("u\np\n")
        << QByteArray(
               "http-proxy \"p\" \"8080\" \"\" \"basic\"\n<http-proxy-user-pass>\nu\np\n"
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
// administrator's file, the files inline. Skipped without openvpn.
void TestOvpnConfig::realOpenvpnTakesTheWrittenFile() {
    if (!QFile::exists(QStringLiteral("/usr/sbin/openvpn"))) QSKIP("openvpn is not installed");
    auto prepared = prepare(kAdminFile);
    QVERIFY(prepared);
    // No device: openvpn shows its settings and goes no further.
    for (Option& option : prepared->config.options)
        if (option.name == "dev") option.args = {"null"};
    prepared->config.options.removeIf([](const Option& o) { return o.name == "mute"; });
    const auto text = ovpn::write(prepared->config);
    QVERIFY(text);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("engine.ovpn")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(*text);
    file.close();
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
    for (const char* inlined : {"ca_file = '[INLINE]'", "priv_key_file = '[INLINE]'",
                                "tls_auth_file = '[INLINE]'", "auth_user_pass_file = '[INLINE]'"})
        QVERIFY2(out.contains(inlined), inlined);
    QVERIFY2(out.contains("key_direction = 1"), out.constData());
}

QTEST_GUILESS_MAIN(TestOvpnConfig)
#include "tst_ovpn_config.moc"
