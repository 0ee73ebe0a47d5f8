/*
 * Tests the wrapper's config check against the rules it must keep and, where openvpn is installed,
 * against openvpn's own parser. wrapper::checkConfig takes a profile's raw bytes and returns one
 * verdict: whether it is allowed, the 1-based line and name of the first refused directive,
 * whether openvpn would ask for the password, and every file a directive makes openvpn read.
 * realOpenvpn feeds the same bytes to the real binary and sorts what it did with an up script, so
 * each spelling of that directive is checked from both sides. wrapper::checkReadable is tested on
 * a temporary tree of files, links, a FIFO and folders under two allowed roots.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "config_check.h"
#include "connection/config_file.h"
#include "editions/profile.h"

namespace {

// What openvpn itself does with a file: whether it sets the up script, which
// stands for every directive the check refuses.
enum class Openvpn { Sets, Ignores, Rejects };

// Writes base.ovpn, pw and x.ovpn into a fresh temporary folder, runs openvpn on base.ovpn and
// then x.ovpn, and sorts its merged output. Sets means the verb-4 dump shows up_script as
// /bin/true. Rejects means a parse error was printed or the dump never showed up_script at all.
// Ignores means the dump showed some other up_script value.
Openvpn realOpenvpn(const QByteArray& config) {
    QTemporaryDir dir;
    // A client that never reaches a server: it parses, shows its settings at
    // verb 4 and runs nothing.
    QFile base(dir.filePath(QStringLiteral("base.ovpn")));
    base.open(QIODevice::WriteOnly);
    // The pw file gives openvpn a user line and a password line, so auth-user-pass in the base
    // config can be satisfied from a file.
    base.write("client\ndev null\nremote 127.0.0.1 1\nauth-user-pass pw\n");
    base.close();
    QFile pw(dir.filePath(QStringLiteral("pw")));
    pw.open(QIODevice::WriteOnly);
    pw.write("a\nb\n");
    pw.close();
    QFile x(dir.filePath(QStringLiteral("x.ovpn")));
    x.open(QIODevice::WriteOnly);
    x.write(config);
    x.close();
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    // x.ovpn is loaded after base.ovpn, so the tested lines are applied on top of a working
    // client. The CA comes from the command line, so x.ovpn need carry nothing but the line under
    // test.
    p.start(QStringLiteral("/usr/sbin/openvpn"),
            {QStringLiteral("--config"), QStringLiteral("base.ovpn"), QStringLiteral("--config"),
             QStringLiteral("x.ovpn"), QStringLiteral("--verb"), QStringLiteral("4"),
             QStringLiteral("--suppress-timestamps"), QStringLiteral("--ca"),
             QStringLiteral("/etc/ssl/certs/ca-certificates.crt")});
    QByteArray out;
    // Each pass waits up to 50 ms for openvpn to exit, then collects its output. The loop stops at
    // exit, once "up_script = " has appeared, or after 60 passes of nominal waiting (3000 / 50).
    // The count is of waits, not measured time.
    for (int waited = 0; waited < 3000 && !out.contains("up_script = "); waited += 50) {
        if (p.waitForFinished(50)) break;
        out += p.readAll();
    }
    p.kill();
    p.waitForFinished(3000);
    out += p.readAll();
    if (out.contains("up_script = '/bin/true'")) return Openvpn::Sets;
    // "up_script = " missing counts as a rejection because openvpn stopped before printing its
    // settings.
    if (out.contains("Options error") || out.contains("Bad backslash") ||
        out.contains("ERROR: Endtag") || !out.contains("up_script = "))
        return Openvpn::Rejects;
    return Openvpn::Ignores;
}

}  // namespace

class TestConfigCheck final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void templatesPass();
    void checkAgreesWithOpenvpn_data();
    void checkAgreesWithOpenvpn();
    void directives_data();
    void directives();
    void dynamicPassword_data();
    void dynamicPassword();
    void filesOpenvpnReads_data();
    void filesOpenvpnReads();
    void readable_data();
    void readable();
};

// Every edition's template, with and without the dynamic password, must pass the check. It asks
// for the password only when otp is on and the edition has hardware_binding. With otp on and no
// hardware binding, asksForPassword must be false.
void TestConfigCheck::templatesPass() {
    for (const auto* profile : editions::kAllEditions)
        for (const bool otp : {false, true}) {
            const auto lines = connection::configLines(
                *profile, {QStringLiteral("1194"), QStringLiteral("TCP"),
                           QStringLiteral("vpn.example.com"), QStringLiteral("AES"), otp});
            QVERIFY(lines);
            // The lines are joined and ended with CR LF, so the check is run on the line endings
            // it must accept.
            const QByteArray bytes = lines->join(QStringLiteral("\r\n")).toLatin1() + "\r\n";
            const auto verdict = wrapper::checkConfig(bytes);
            QVERIFY2(verdict.allowed, verdict.directive.constData());
            QCOMPARE(verdict.asksForPassword, otp && profile->hardware_binding);
        }
}

// Spellings of one dangerous directive, checked against the real parser: what
// openvpn would set, the check refuses; what openvpn reads as a comment or
// data, the check lets pass.
void TestConfigCheck::checkAgreesWithOpenvpn_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("openvpn");  // Openvpn
    const int sets = int(Openvpn::Sets), ignores = int(Openvpn::Ignores),
              rejects = int(Openvpn::Rejects);
    QTest::newRow("plain") << QByteArray("up /bin/true\n") << false << sets;
    QTest::newRow("--up") << QByteArray("--up /bin/true\n") << false << sets;
    QTest::newRow("double quotes") << QByteArray("\"up\" /bin/true\n") << false << sets;
    QTest::newRow("single quotes") << QByteArray("'up' /bin/true\n") << false << sets;
    QTest::newRow("\"--up\"") << QByteArray("\"--up\" /bin/true\n") << false << sets;
    QTest::newRow("blanks and tab") << QByteArray("  \t up\t/bin/true\n") << false << sets;
    QTest::newRow("CR LF, comment after") << QByteArray("up /bin/true # x\r\n") << false << sets;
    QTest::newRow("vertical tab") << QByteArray("up\v/bin/true\n") << false << sets;
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFup /bin/true\n") << false << sets;
    // The explicit length 19 keeps the NUL and " junk" in the array: 12 bytes of "up /bin/true", 1
    // NUL, 5 of " junk" and 1 newline. Built from the literal alone, the array would stop at the
    // NUL.
    QTest::newRow("NUL ends the line") << QByteArray("up /bin/true\0 junk\n", 19) << false << sets;
    QTest::newRow("setenv opt") << QByteArray("setenv opt up /bin/true\n") << false << sets;
    QTest::newRow("after an inline body")
        << QByteArray("<tls-auth>\r\nx\r\n</tls-auth>\r\nup /bin/true\n") << false << sets;
    // openvpn fails on these files, yet the check still refuses them: a directive it cannot place
    // safely is not let through.
    QTest::newRow("after a block that holds an unclosed tag")
        << QByteArray(
               "<connection>\nremote 127.0.0.1 2\n<tls-auth>\n</connection>\nup "
               "/bin/true\n</tls-auth>\n")
        << false << rejects;
    QTest::newRow("in <connection>")
        << QByteArray("<connection>\nremote 127.0.0.1 2\nup /bin/true\n</connection>\n") << false
        << rejects;
    // The rows from here are allowed because openvpn either fails on the file or reads the up line
    // as a comment or inline data, so no up script is ever set.
    QTest::newRow("capitals") << QByteArray("UP /bin/true\n") << true << rejects;
    QTest::newRow("one dash") << QByteArray("-up /bin/true\n") << true << rejects;
    QTest::newRow("hash inside the name") << QByteArray("up#x /bin/true\n") << true << rejects;
    QTest::newRow("# comment") << QByteArray("# up /bin/true\n") << true << ignores;
    QTest::newRow("; comment") << QByteArray("  ;up /bin/true\n") << true << ignores;
    QTest::newRow("inline body") << QByteArray("<ca>\nup /bin/true\n</ca>\n") << true << ignores;
    QTest::newRow("end tag with a blank")
        << QByteArray("<ca>\nx\n</ca> \nup /bin/true\n</ca>\n") << true << rejects;
    QTest::newRow("end tag in other case is body")
        << QByteArray("<ca>\nx\n</CA>\nup /bin/true\n</ca>\n") << true << ignores;
}

void TestConfigCheck::checkAgreesWithOpenvpn() {
    QFETCH(QByteArray, config);
    QFETCH(bool, allowed);
    QFETCH(int, openvpn);
    QCOMPARE(wrapper::checkConfig(config).allowed, allowed);
    // The check's verdict is compared before the skip, so it is still tested on machines without
    // openvpn; only the comparison with the real parser is skipped there.
    if (!QFile::exists(QStringLiteral("/usr/sbin/openvpn"))) QSKIP("openvpn is not installed");
    QCOMPARE(int(realOpenvpn(config)), openvpn);
}

void TestConfigCheck::directives_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("line");  // 0: allowed
    QTest::addColumn<QByteArray>("directive");
    // status and log paths are accepted inside the install folder. Absolute paths, paths climbing
    // out with "..", and paths naming the wrapper or the config are refused.
    QTest::newRow("status inside")
        << QByteArray("status status\nstatus log/s.txt 10\n") << 0 << QByteArray();
    QTest::newRow("log inside") << QByteArray("log-append log/openvpn.log\n") << 0 << QByteArray();
    QTest::newRow("status outside")
        << QByteArray("client\nstatus /tmp/s\n") << 2 << QByteArray("status");
    QTest::newRow("status above") << QByteArray("status ../s\n") << 1 << QByteArray("status");
    QTest::newRow("status over the wrapper")
        << QByteArray("status ./bin/openvpnserv\n") << 1 << QByteArray("status");
    QTest::newRow("log over the config")
        << QByteArray("log config.ovpn\n") << 1 << QByteArray("log");
    QTest::newRow("writepid outside")
        << QByteArray("writepid /run/x.pid\n") << 1 << QByteArray("writepid");
    QTest::newRow("replay-persist outside")
        << QByteArray("replay-persist /tmp/r\n") << 1 << QByteArray("replay-persist");
    QTest::newRow("script-security 2") << QByteArray("script-security 2\n") << 0 << QByteArray();
    QTest::newRow("script-security 3")
        << QByteArray("script-security 3\n") << 1 << QByteArray("script-security");
    QTest::newRow("providers by name")
        << QByteArray("providers legacy default\n") << 0 << QByteArray();
    QTest::newRow("providers by path")
        << QByteArray("providers /tmp/evil.so\n") << 1 << QByteArray("providers");
    QTest::newRow("read files") << QByteArray("ca /etc/ssl/x.pem\naskpass /etc/k\n") << 0
                                << QByteArray();
    QTest::newRow("setenv alone") << QByteArray("setenv FOO bar\nsetenv-safe X y\n") << 0
                                  << QByteArray();
    for (const char* name : {"down",
                             "route-up",
                             "route-pre-down",
                             "ipchange",
                             "tls-verify",
                             "auth-user-pass-verify",
                             "client-connect",
                             "client-disconnect",
                             "learn-address",
                             "iproute",
                             "tls-crypt-v2-verify",
                             "plugin",
                             "config",
                             "cd",
                             "chroot",
                             "daemon",
                             "syslog",
                             "tmp-dir",
                             "tls-export-cert",
                             "management",
                             "management-hold",
                             "pkcs11-providers",
                             "genkey"})
        QTest::newRow(name) << QByteArray("client\n\n") + name + " x y\n" << 3 << QByteArray(name);
    // An inline <plugin> body is refused like the directive itself, at the line of its opening
    // tag.
    QTest::newRow("inline plugin")
        << QByteArray("<plugin>\nx\n</plugin>\n") << 1 << QByteArray("plugin");
    // setenv opt is unwrapped, twice here, and the inner directive is reported: the name is "cd",
    // not "setenv".
    QTest::newRow("nested setenv opt")
        << QByteArray("setenv opt setenv opt --cd /\n") << 1 << QByteArray("cd");
    // A body that is never closed leaves what follows as data, so the cd line inside it is not
    // read as a directive.
    QTest::newRow("unclosed inline body is data")
        << QByteArray("<ca>\ncd /\n") << 0 << QByteArray();
    QTest::newRow("unclosed quote") << QByteArray("cd \"/tmp\n") << 1 << QByteArray("cd");
    QTest::newRow("empty") << QByteArray() << 0 << QByteArray();
}

void TestConfigCheck::directives() {
    QFETCH(QByteArray, config);
    QFETCH(int, line);
    QFETCH(QByteArray, directive);
    const auto verdict = wrapper::checkConfig(config);
    QCOMPARE(verdict.allowed, line == 0);
    QCOMPARE(verdict.line, line);
    QCOMPARE(verdict.directive, directive);
}

// Only the last auth-user-pass counts. It asks when it names no file and no inline body follows.
// In "bare after a file", the second line carries only a comment, so it is bare and asks.
void TestConfigCheck::dynamicPassword_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("asks");
    QTest::newRow("bare, CR LF") << QByteArray("client\r\nauth-user-pass\r\n\r\n") << true;
    QTest::newRow("with a file") << QByteArray("auth-user-pass pwd.txt\r\n") << false;
    QTest::newRow("later one wins") << QByteArray("auth-user-pass\nauth-user-pass p\n") << false;
    QTest::newRow("bare after a file")
        << QByteArray("auth-user-pass p\n  auth-user-pass # c\n") << true;
    QTest::newRow("inline") << QByteArray(
                                   "auth-user-pass\n<auth-user-pass>\na\nb\n</auth-user-pass>\n")
                            << false;
    QTest::newRow("in a comment") << QByteArray("#auth-user-pass\n") << false;
}

void TestConfigCheck::dynamicPassword() {
    QFETCH(QByteArray, config);
    QFETCH(bool, asks);
    QCOMPARE(wrapper::checkConfig(config).asksForPassword, asks);
}

// Each file a directive makes openvpn read, as "line directive path" ('/'
// after a folder); inline bodies, "stdin" and built-in choices name none.
void TestConfigCheck::filesOpenvpnReads_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("template files")
        << QByteArray("client\r\nca ca.crt\r\nauth-user-pass pwd.txt\r\n")
        << QStringList{QStringLiteral("2 ca ca.crt"), QStringLiteral("3 auth-user-pass pwd.txt")};
    QTest::newRow("quoted, dashes, setenv opt")
        << QByteArray("--cert \"my cert.pem\"\nsetenv opt key /etc/k\n")
        << QStringList{QStringLiteral("1 cert my cert.pem"), QStringLiteral("2 key /etc/k")};
    QTest::newRow("keys with a direction")
        << QByteArray("tls-auth ta.key 1\ntls-crypt tc.key\nsecret s.key 0\n")
        << QStringList{QStringLiteral("1 tls-auth ta.key"), QStringLiteral("2 tls-crypt tc.key"),
                       QStringLiteral("3 secret s.key")};
    QTest::newRow("proxies name their account file third")
        << QByteArray(
               "http-proxy p 8080 /etc/shadow basic\nsocks-proxy p 1080 up.txt\n"
               "http-proxy q 8080 auto\nhttp-proxy r 8080\n")
        << QStringList{QStringLiteral("1 http-proxy /etc/shadow"),
                       QStringLiteral("2 socks-proxy up.txt")};
    QTest::newRow("in <connection>")
        << QByteArray("<connection>\nremote a\nhttp-proxy p 1 a.txt\n</connection>\n")
        << QStringList{QStringLiteral("3 http-proxy a.txt")};
    // A trailing "dir" marks crl-verify's path as a folder, like capath, so both get a '/'.
    QTest::newRow("folders") << QByteArray("capath /etc/ssl/certs\ncrl-verify crls dir\n")
                             << QStringList{QStringLiteral("1 capath /etc/ssl/certs/"),
                                            QStringLiteral("2 crl-verify crls/")};
    QTest::newRow("no file named")
        << QByteArray(
               "auth-user-pass\naskpass\naskpass stdin\ndh none\nca [[INLINE]]\n"
               "<ca>\nx\n</ca>\n# cert /etc/shadow\n")
        << QStringList{};
    // A refused config lists no files, even though its ca line comes before the refused one.
    QTest::newRow("refused config lists nothing")
        << QByteArray("ca /etc/shadow\nup /bin/true\n") << QStringList{};
}

void TestConfigCheck::filesOpenvpnReads() {
    QFETCH(QByteArray, config);
    QFETCH(QStringList, files);
    QStringList got;
    // Each reference is formatted as line, directive and path, with '/' added for folders, so the
    // rows can be compared as plain strings.
    for (const wrapper::FileReference& f : wrapper::checkConfig(config).files)
        got << QStringLiteral("%1 %2 %3%4")
                   .arg(f.line)
                   .arg(QString::fromUtf8(f.directive), QString::fromUtf8(f.path),
                        f.folder ? QStringLiteral("/") : QString());
    QCOMPARE(got, files);
}

// Paths below a small tree: inst/ and state/ are the allowed roots, out/ is
// elsewhere.
void TestConfigCheck::readable_data() {
    // Relative to the temporary tree; readable() joins it to the tree's path.
    QTest::addColumn<QString>("path");  // below the tree
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("problem");  // wrapper::FileProblem
    const int none = int(wrapper::FileProblem::None), outside = int(wrapper::FileProblem::Outside),
              kind = int(wrapper::FileProblem::WrongKind);
    QTest::newRow("file inside") << "inst/ca.crt" << false << none;
    QTest::newRow("link into the state folder") << "inst/config.ovpn" << false << none;
    QTest::newRow("through a linked folder") << "inst/config/key.pem" << false << none;
    QTest::newRow("link outside") << "inst/pwd.txt" << false << outside;
    QTest::newRow("climbs out with ..") << "inst/../out/secret" << false << outside;
    // "inst2" starts with the same letters as the root "inst" but lies outside it, so roots must
    // be matched on whole path parts.
    QTest::newRow("root's prefix is not the root") << "inst2/x" << false << outside;
    // A missing file inside a root raises no problem; openvpn reports it when it fails to open the
    // file.
    QTest::newRow("missing: openvpn says so") << "inst/none.crt" << false << none;
    QTest::newRow("dangling link") << "inst/dangling" << false << kind;
    QTest::newRow("looping link") << "inst/loop" << false << kind;
    QTest::newRow("FIFO") << "inst/fifo" << false << kind;
    QTest::newRow("folder for a file") << "inst/keys" << false << kind;
    QTest::newRow("folder for a folder") << "inst/keys" << true << none;
    QTest::newRow("file for a folder") << "inst/ca.crt" << true << kind;
}

void TestConfigCheck::readable() {
    QFETCH(QString, path);
    QFETCH(bool, folder);
    QFETCH(int, problem);
    QTemporaryDir tmp;
    const QString t = tmp.path();
    // inst and state are the allowed roots. out and inst2 lie outside them, and inst/keys is the
    // folder used by the folder rows.
    for (const char* dir : {"inst/keys", "state/config", "out", "inst2"})
        QVERIFY(QDir().mkpath(t + u'/' + QLatin1String(dir)));
    for (const char* file :
         {"inst/ca.crt", "state/config.ovpn", "state/config/key.pem", "out/secret", "inst2/x"}) {
        QFile f(t + u'/' + QLatin1String(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The links below give the cases their kinds: two reach into state (allowed), one reaches into
    // out, one points at nothing, and one points at itself.
    QVERIFY(QFile::link(t + QStringLiteral("/state/config.ovpn"),
                        t + QStringLiteral("/inst/config.ovpn")));
    QVERIFY(QFile::link(t + QStringLiteral("/state/config"), t + QStringLiteral("/inst/config")));
    QVERIFY(QFile::link(t + QStringLiteral("/out/secret"), t + QStringLiteral("/inst/pwd.txt")));
    QVERIFY(QFile::link(t + QStringLiteral("/out/none"), t + QStringLiteral("/inst/dangling")));
    QVERIFY(QFile::link(t + QStringLiteral("/inst/loop"), t + QStringLiteral("/inst/loop")));
    // A FIFO under inst is a WrongKind case: it is neither a regular file nor a folder.
    QCOMPARE(::mkfifo(QFile::encodeName(t + QStringLiteral("/inst/fifo")).constData(), 0600), 0);
    // The roots and the path are passed as file-system encoded bytes, the form checkReadable takes
    // them in.
    const std::vector<std::string> roots{
        QFile::encodeName(t + QStringLiteral("/inst")).toStdString(),
        QFile::encodeName(t + QStringLiteral("/state")).toStdString()};
    QCOMPARE(int(wrapper::checkReadable(QFile::encodeName(t + u'/' + path).toStdString(), roots,
                                        folder)),
             problem);
}

// A GUI-less main, since nothing in these tests shows a window.
QTEST_GUILESS_MAIN(TestConfigCheck)
#include "tst_config_check.moc"
