/*
 * Exercises, under Qt Test, the pieces the service is built from. These include reading an
 * operator's file beneath a folder, writing openvpn's configuration with the files it names
 * inlined, and checking a profile and wording its refusals. They also cover re-encoding openvpn's
 * lines for the log, the start answer sent to the starter, restart backoff, sorting openvpn's
 * output lines, the reopen-after-drop rule, reconnection on network changes, spawning a child, and
 * flushing neighbour entries. Each data-driven slot gets its rows from the `_data` slot of the
 * same name through matching `QFETCH` columns. Most tests build their files in their own
 * `QTemporaryDir`, and two skip unless run as root.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "platform/posix_file.h"
#include "profile/profile_check.h"
#include "service/config_policy.h"
#include "service/engine_output.h"
#include "service/network_path.h"
#include "service/service_log.h"
#include "service/spawn.h"
#include "service/start_answer.h"
#include "service/supervisor.h"
#include "support/recorders.h"

namespace {

// Content planted in a file outside the folder the service may read; the tests look for "SECRET"
// in written files and in refusal texts to prove this content never leaked into either.
const QByteArray kSecret = "root:SECRET-LINE-OF-A-ROOT-FILE\n";

}  // namespace

// QTest runs each private slot as one test; a slot ending in `_data` only adds rows, which the
// slot without that suffix then runs once per row.
class TestServiceParts final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readBeneathFollowsNoLink_data();
    void readBeneathFollowsNoLink();
    void engineConfigHoldsTheFilesInline();
    void swappedFilesNeverLeakOutside();
    void accountAskedToTakeAResponse();
    void filesAreReadAsTheirAuthorCould_data();
    void filesAreReadAsTheirAuthorCould();
    void leftOutLinesAreLoggedAndASharedProfileRefused();
    void refusalsNameTheFileToChange_data();
    void refusalsNameTheFileToChange();
    void openvpnLinesReachTheLogInItsCodePage_data();
    void openvpnLinesReachTheLogInItsCodePage();
    void startAnswerCarriesKindAndWords_data();
    void startAnswerCarriesKindAndWords();
    void startAnswerInNoKnownShapeIsAFailure_data();
    void startAnswerInNoKnownShapeIsAFailure();
    void restartWaitsLongerEachTime_data();
    void restartWaitsLongerEachTime();
    void onlyOpenvpnsOwnLinesCount_data();
    void onlyOpenvpnsOwnLinesCount();
    void reopenRefusedAfterTheDropIsNoMissingRight_data();
    void reopenRefusedAfterTheDropIsNoMissingRight();
    void wayToTheServerDecidesAReconnection_data();
    void wayToTheServerDecidesAReconnection();
    void spawnedProgramGetsNothingOfTheService();
    void neighboursGoButThoseSetByHand();
};

// The operator's files are opened step by step below their folder: a link
// anywhere on the way, a FIFO, a second name or ".." reads nothing.
void TestServiceParts::readBeneathFollowsNoLink_data() {
    // `setup` picks which extra entry is made in the folder, `name` is the relative or absolute
    // name handed to the reader, and `read` is whether reading must succeed.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("read");
    QTest::newRow("a file") << "file"
                            << "config/a.crt" << true;
    QTest::newRow("a link to a file outside") << "link"
                                              << "config/link.crt" << false;
    // The link stays inside the folder and points at a readable file, yet is still refused: a link
    // is refused wherever it leads.
    QTest::newRow("a link to a file inside") << "inner link"
                                             << "config/inner.crt" << false;
    QTest::newRow("a folder that is a link") << "folder link"
                                             << "linked/a.crt" << false;
    QTest::newRow("a FIFO") << "fifo"
                            << "config/fifo" << false;
    // A second name for `a.crt`; the row expects `readFileBeneath` to refuse `hard.crt` even
    // though its content is the same as `a.crt`.
    QTest::newRow("a hard link") << "hard link"
                                 << "config/hard.crt" << false;
    // The name does lead back to `a.crt` on disk, so the refusal comes from the ".." step itself,
    // not from where it ends.
    QTest::newRow("climbing out") << "file"
                                  << "config/../config/a.crt" << false;
    QTest::newRow("a full path") << "file"
                                 << "/etc/hostname" << false;
    // 2000 bytes against the 1000-byte limit passed to `readFileBeneath` below, so the read fails
    // though the file is a plain one.
    QTest::newRow("too large") << "large"
                               << "config/large" << false;
}

void TestServiceParts::readBeneathFollowsNoLink() {
    QFETCH(QString, setup);
    QFETCH(QString, name);
    QFETCH(bool, read);
    // Two separate temporary folders, so the secret lies truly outside the folder given as the
    // base, not merely in a sibling below it.
    QTemporaryDir outside;
    QTemporaryDir dir;
    const QString secret = outside.filePath(QStringLiteral("secret"));
    testing::writeBytes(secret, kSecret);
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    // Written for every row, so the link, hard-link and ".." rows all have a real target to reach.
    testing::writeBytes(dir.filePath(QStringLiteral("config/a.crt")), "A\n");
    // `QFile::link` makes a symbolic link on Unix, pointing here at the secret outside the base
    // folder.
    if (setup == u"link")
        QVERIFY(QFile::link(secret, dir.filePath(QStringLiteral("config/link.crt"))));
    if (setup == u"inner link")
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("config/a.crt")),
                            dir.filePath(QStringLiteral("config/inner.crt"))));
    if (setup == u"folder link")
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("config")),
                            dir.filePath(QStringLiteral("linked"))));
    // A plain POSIX open of a FIFO for reading blocks until a writer appears, so this row also
    // shows the reader returns without one.
    if (setup == u"fifo")
        QCOMPARE(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("config/fifo"))).constData(),
                        0600),
                 0);
    // `link` gives `a.crt` a second directory entry; only the new name is read in this row.
    if (setup == u"hard link")
        QCOMPARE(
            link(QFile::encodeName(dir.filePath(QStringLiteral("config/a.crt"))).constData(),
                 QFile::encodeName(dir.filePath(QStringLiteral("config/hard.crt"))).constData()),
            0);
    if (setup == u"large")
        testing::writeBytes(dir.filePath(QStringLiteral("config/large")), QByteArray(2000, 'x'));
    // Both the base folder and the name are handed over in the local 8-bit file-name encoding; the
    // last argument is the size limit in bytes.
    const auto bytes = platform::readFileBeneath(QFile::encodeName(dir.path()).toStdString(),
                                                 QFile::encodeName(name).toStdString(), 1000);
    QCOMPARE(bytes.ok(), read);
    // Every row expected to succeed reads `a.crt`, so its two bytes are the only content to
    // compare.
    if (read) QCOMPARE(*bytes, QByteArray("A\n"));
}

// openvpn reads one file the service wrote, 0640 in run/engine/ (openvpn's own user reads it
// through the folder's group), with every file the operator's configuration names inline.
void TestServiceParts::engineConfigHoldsTheFilesInline() {
    // Worked trace of the expected output: the CRLF input comes out with LF line ends. Arguments
    // are quoted (`dev tap` becomes `dev "tap"`). `ca.crt` is inlined as a `<ca>` block. Only the
    // first two lines of `pwd.txt` form the `<auth-user-pass>` block, so the trailing "0" is
    // dropped. `script-security` and `status` do not appear at all.
    QTemporaryDir dir;
    const QString install = dir.filePath(QStringLiteral("inst"));
    QDir().mkpath(install + QStringLiteral("/run/engine"));
    testing::writeBytes(
        install + QStringLiteral("/config.ovpn"),
        "client\r\ndev tap\r\nremote 192.0.2.1\r\nca ca.crt\r\nauth-user-pass pwd.txt\r\n"
        "script-security 2\r\nstatus status\r\n");
    testing::writeBytes(install + QStringLiteral("/ca.crt"), "CERT\n");
    testing::writeBytes(install + QStringLiteral("/pwd.txt"), "alice\r\ns3cret\r\n0\r\n");
    // `Paths` holds the install directory, below which `config.ovpn` and `run/engine/` are looked
    // up, and the path of the service program.
    const service::Paths paths{QFile::encodeName(install).toStdString(),
                               "/nonexistent/bin/openvpnserv"};
    // Returns a result that converts to false on failure and carries the written file's path, the
    // `asksForPassword` flag and the report of left-out lines.
    const auto config = service::writeEngineConfig(paths);
    QVERIFY2(config, qPrintable(config.detail()));
    QCOMPARE(QString::fromStdString(config->file),
             install + QStringLiteral("/run/engine/config.ovpn"));
    // The account came from `pwd.txt`, so openvpn is not set to ask for it.
    QVERIFY(!config->asksForPassword);
    QCOMPARE(testing::fileBytes(install + QStringLiteral("/run/engine/config.ovpn")),
             QByteArray("client\ndev \"tap\"\nremote \"192.0.2.1\"\n<ca>\nCERT\n</ca>\n"
                        "<auth-user-pass>\nalice\ns3cret\n</auth-user-pass>\n"));
    struct stat st {};
    QCOMPARE(stat(config->file.c_str(), &st), 0);
    // Only the permission bits are compared; the file must be readable by its group and by no one
    // else.
    QCOMPARE(st.st_mode & 0777, 0640u);
}

// openvpn started again to take the response to the server's question asks
// for the account over the management interface: nothing of pwd.txt is in
// what it reads.
void TestServiceParts::accountAskedToTakeAResponse() {
    // Same profile shape as the previous test, but the account is to come from the management
    // interface, which changes what is written.
    QTemporaryDir dir;
    const QString install = dir.filePath(QStringLiteral("inst"));
    QDir().mkpath(install + QStringLiteral("/run/engine"));
    testing::writeBytes(install + QStringLiteral("/config.ovpn"),
                        "client\r\nremote 192.0.2.1\r\nauth-user-pass pwd.txt\r\n");
    testing::writeBytes(install + QStringLiteral("/pwd.txt"), "alice\r\ns3cret\r\n");
    const service::Paths paths{QFile::encodeName(install).toStdString(),
                               "/nonexistent/bin/openvpnserv"};
    // With `AccountFrom::Management` the `auth-user-pass` line is written bare, without the inline
    // block, and `asksForPassword` turns true.
    const auto config = service::writeEngineConfig(paths, service::AccountFrom::Management);
    QVERIFY2(config, qPrintable(config.detail()));
    QVERIFY(config->asksForPassword);
    // No line of `pwd.txt` appears, although the profile names it.
    QCOMPARE(testing::fileBytes(install + QStringLiteral("/run/engine/config.ovpn")),
             QByteArray("client\nremote \"192.0.2.1\"\nauth-user-pass\n"));
    // As the profile says again afterwards.
    QVERIFY(!service::writeEngineConfig(paths)->asksForPassword);
}

// config.ovpn and the file it names are swapped for links to a root file
// again and again while the service prepares openvpn's configuration: the
// root file's content never reaches what openvpn reads, nor the reason of a
// refusal.
void TestServiceParts::swappedFilesNeverLeakOutside() {
    // The secret lives in its own temporary folder, so any link to it leads outside the install
    // directory.
    QTemporaryDir outside;
    QTemporaryDir dir;
    const QString secret = outside.filePath(QStringLiteral("shadow"));
    testing::writeBytes(secret, kSecret);
    const QString install = dir.filePath(QStringLiteral("inst"));
    QDir().mkpath(install + QStringLiteral("/run/engine"));
    // A profile that passes on its own; when the files are in place a preparation should succeed
    // with this content.
    const QByteArray good = "client\ndev tap\nremote 192.0.2.1\nca ca.crt\nauth-user-pass\n";
    const QString config = install + QStringLiteral("/config.ovpn");
    const QString ca = install + QStringLiteral("/ca.crt");
    testing::writeBytes(config, good);
    testing::writeBytes(ca, "CERT\n");
    // Set by the test thread once its 300 tries are over; the swapper checks it before every step.
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        const QByteArray c = QFile::encodeName(config), k = QFile::encodeName(ca);
        const QByteArray s = QFile::encodeName(secret);
        // Each new entry is first made under a ".t" name and then renamed over the real one, so a
        // reader sees either the old or the new file at every moment, never a missing one.
        const QByteArray tc = c + ".t", tk = k + ".t";
        // Odd rounds replace both files with links to the secret; even rounds put real files back,
        // so preparations race against both states.
        for (int i = 0; !done; ++i) {
            if (i % 2) {
                unlink(tc.constData());
                // If a link cannot be made, the round is dropped before any rename, and the next
                // round starts over.
                if (symlink(s.constData(), tc.constData()) != 0) continue;
                rename(tc.constData(), c.constData());
                unlink(tk.constData());
                if (symlink(s.constData(), tk.constData()) != 0) continue;
                rename(tk.constData(), k.constData());
                // A short pause of 200 microseconds, so the file states last long enough to be
                // seen by the preparations.
                usleep(200);
            } else {
                // Restores regular files with the good content, again through a ".t" name and
                // `rename`.
                testing::writeBytes(config + QStringLiteral(".t"), good);
                rename(tc.constData(), c.constData());
                testing::writeBytes(ca + QStringLiteral(".t"), "CERT\n");
                rename(tk.constData(), k.constData());
                usleep(200);
            }
        }
    });
    const service::Paths paths{QFile::encodeName(install).toStdString(),
                               "/nonexistent/bin/openvpnserv"};
    // Only counted and printed: how many of the 300 tries find the files in place depends on
    // timing, so no number is asserted.
    int written = 0;
    for (int i = 0; i < 300; ++i) {
        const auto result = service::writeEngineConfig(paths);
        // Checked whether the preparation succeeds or fails: a refusal's wording must not carry
        // the secret either.
        QVERIFY(!result.detail().contains(QStringLiteral("SECRET")));
        if (result) {
            ++written;
            QVERIFY(!testing::fileBytes(QString::fromStdString(result->file)).contains("SECRET"));
        }
    }
    // The swapper is stopped and joined before the temporary folders are destroyed at the end of
    // the scope; a `std::thread` destroyed while still joinable ends the program.
    done = true;
    swapper.join();
    qInfo("%d of 300 preparations found the files in place", written);
}

// A second operator's profile names the first operator's files: the
// service, which may read them all, reads for a profile only what its
// author (the owner of config.ovpn) could read. Needs root, to own files
// as two users.
void TestServiceParts::filesAreReadAsTheirAuthorCould_data() {
    // The owner and group given to `config.ovpn`, so the check judges the profile with that user's
    // rights.
    QTest::addColumn<uint>("author");         // owner of config.ovpn
    QTest::addColumn<QByteArray>("profile");  // below a client's first lines
    QTest::addColumn<QString>("refusal");     // empty: runs
    // Used both as the author of `config.ovpn` and as the group of `group.key`.
    const uint other = 65534;                 // nobody: the second operator
    // The fragment a refusal's detail must contain when the author cannot read a file the profile
    // names.
    const QString unreadable = QStringLiteral("配置文件的所有者无权读取它");
    QTest::newRow("a file the author may read") << other << QByteArray("ca ca.crt\n") << QString();
    QTest::newRow("the first operator's account")
        << other << QByteArray("auth-user-pass pwd.txt\n") << unreadable;
    QTest::newRow("the account as a proxy's")
        << other << QByteArray("http-proxy 127.0.0.1 18080 pwd.txt basic\n") << unreadable;
    QTest::newRow("the account as http-proxy-user-pass")
        << other << QByteArray("http-proxy 127.0.0.1 18080\nhttp-proxy-user-pass pwd.txt\n")
        << unreadable;
    // `op1/ta.key` itself is readable by anyone, but its folder is root's with mode 0700, so the
    // author still cannot reach it; the `verb 7` line comes after it in the profile.
    QTest::newRow("a key in the first operator's folder")
        << other << QByteArray("tls-crypt op1/ta.key\nverb 7\n") << unreadable;
    // The only named file is root's `pwd.txt`, yet the row expects the profile to pass: the line
    // is left out instead of read.
    QTest::newRow("an account left out as optional")
        << other << QByteArray("setenv opt auth-user-pass pwd.txt\n") << QString();
    // `group.key` is root's but its group is 65534 with mode 0640; the author's group is 65534
    // too, so the author may read it through the group.
    QTest::newRow("a file of the author's group")
        << other << QByteArray("cert ca.crt\nkey group.key\n") << QString();
    // Root can read `pwd.txt`, so the profile passes, and the check at the end allows its content
    // in the text for this author alone.
    QTest::newRow("root's own profile")
        << 0u << QByteArray("auth-user-pass pwd.txt\n") << QString();
}

void TestServiceParts::filesAreReadAsTheirAuthorCould() {
    // Changing file owners with `chown` needs root.
    if (geteuid() != 0) QSKIP("needs root, to own files as two users");
    QFETCH(uint, author);
    QFETCH(QByteArray, profile);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    // Sets the owner, group and mode of a file below the temporary folder; a failed call fails the
    // test.
    const auto own = [&](const char* name, uid_t uid, gid_t gid, mode_t mode) {
        const QByteArray file = QFile::encodeName(path(name));
        QVERIFY(chown(file.constData(), uid, gid) == 0 && chmod(file.constData(), mode) == 0);
    };
    // Opens the temporary folder to everyone for traversal, so the other user is stopped only by
    // the rights of each file.
    QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    // The profile's own bare `auth-user-pass` comes first; the row's lines follow it.
    testing::writeBytes(path("config.ovpn"),
                        "client\ndev tap\nremote 192.0.2.1\nauth-user-pass\n" + profile);
    own("config.ovpn", author, author, 0644);
    testing::writeBytes(path("ca.crt"), "CERT\n");
    own("ca.crt", 0, 0, 0644);
    testing::writeBytes(path("pwd.txt"), "alice\ns3cret-op1\n");
    // Only root may read the account file.
    own("pwd.txt", 0, 0, 0600);
    testing::writeBytes(path("group.key"), "KEY\n");
    own("group.key", 0, 65534, 0640);
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("op1")));
    testing::writeBytes(path("op1/ta.key"), "SECRET-KEY\n");
    // The folder is made root's and closed, which blocks the author on the way to `ta.key`.
    own("op1", 0, 0, 0700);
    own("op1/ta.key", 0, 0, 0644);
    // The third and fourth fields are left empty here; `refusalsNameTheFileToChange` fills them to
    // have paths shown by the install directory.
    const auto checked =
        ovpn::checkProfile({QFile::encodeName(dir.path()).toStdString(), "config.ovpn", {}, {}});
    if (refusal.isEmpty()) {
        QVERIFY2(checked, qPrintable(checked.detail()));
        // On success the checked text may hold `pwd.txt`'s content only when the author is root.
        QVERIFY(!checked->text.contains("s3cret-op1") || author == 0);
        return;
    }
    QVERIFY(!checked);
    // A refusal must name the reason and carry the closing phrase below, but never any part of the
    // account's password.
    QVERIFY2(checked.detail().contains(refusal), qPrintable(checked.detail()));
    QVERIFY2(checked.detail().contains(QStringLiteral("VPN服务拒绝启动。")),
             qPrintable(checked.detail()));
    QVERIFY(!checked.detail().contains(QStringLiteral("s3cret")));
}

// What the service leaves out of the operator's file it says in the log,
// and a profile others could change it does not run.
void TestServiceParts::leftOutLinesAreLoggedAndASharedProfileRefused() {
    QTemporaryDir dir;
    const QString install = dir.filePath(QStringLiteral("inst"));
    QDir().mkpath(install + QStringLiteral("/run/engine"));
    const QString config = install + QStringLiteral("/config.ovpn");
    testing::writeBytes(
        config, "client\ndev tap\nremote 192.0.2.1\nsetenv FORWARD_COMPATIBLE 1\nauth-user-pass\n");
    // Only its owner may write it, so the profile is accepted.
    QVERIFY(chmod(QFile::encodeName(config).constData(), 0644) == 0);
    const service::Paths paths{QFile::encodeName(install).toStdString(),
                               "/nonexistent/bin/openvpnserv"};
    const auto written = service::writeEngineConfig(paths);
    QVERIFY2(written, qPrintable(written.detail()));
    // Exactly one entry: the left-out line is reported, not refused.
    QCOMPARE(written->report,
             QStringList{QStringLiteral("配置文件第4行的“setenv FORWARD_COMPATIBLE”已忽略：只对其他"
                                        "客户端程序有意义。")});
    // Anyone but its owner may change it: someone else could have written it.
    QVERIFY(chmod(QFile::encodeName(config).constData(), 0664) == 0);
    // Same content as before; the group-write bit alone turns the result into a refusal.
    const auto refused = service::writeEngineConfig(paths);
    QVERIFY(!refused);
    QVERIFY2(refused.detail().contains(QStringLiteral("别人也能修改")),
             qPrintable(refused.detail()));
}

// A refusal says which file to change by the full path the operator knows
// (the install directory's, whose names lead to the folder the service
// reads), and who gives a CA certificate that is missing.
void TestServiceParts::refusalsNameTheFileToChange_data() {
    // Each row's lines follow "client" and a remote line, so a row's first line is the profile's
    // third line.
    QTest::addColumn<QByteArray>("lines");  // below "client" and a remote
    // "%1" is replaced by the install directory, both in the profile's lines and in the expected
    // words.
    QTest::addColumn<QStringList>("said");  // "%1": the install directory
    QTest::addColumn<bool>("profileNamed");
    QTest::newRow("a line to remove")
        << QByteArray("auth-user-pass\nup /bin/sh\n")
        << QStringList{QStringLiteral("配置文件第4行的指令“up”："),
                       QStringLiteral("请删除这一行；"),
                       QStringLiteral("要修改的文件：%1/config.ovpn。")}
        << true;
    // Nothing sets a client certificate or `auth-user-pass`, so the profile is refused for having
    // no way to log in.
    QTest::newRow("nothing to log in with")
        << QByteArray("verb 3\n")
        << QStringList{QStringLiteral("配置文件没有指定客户端的认证方式"),
                       QStringLiteral("请在配置文件中加入客户端证书（cert/key）或 auth-user-pass。"
                                      "要修改的文件：%1/config.ovpn。")}
        << true;
    // `keys/ca.crt` does not exist in the state folder; the refusal shows it below the install
    // directory and says the certificate must be obtained, so `config.ovpn` is not named.
    QTest::newRow("a CA certificate that is not there")
        << QByteArray("auth-user-pass\nca keys/ca.crt\n")
        << QStringList{QStringLiteral("第4行的指令“ca”：所指的文件“keys/ca.crt”无法读取：文件不存在"
                                      "（即 %1/keys/ca.crt）"),
                       QStringLiteral("请向VPN管理员索取CA证书，保存为 %1/keys/ca.crt。")}
        << false;
    // After replacement the profile names the file by the install directory's absolute path, which
    // the check must map onto the state folder before reading.
    QTest::newRow("a CA certificate named by the install directory's path")
        << QByteArray("auth-user-pass\nca %1/gone.crt\n")
        << QStringList{QStringLiteral("请向VPN管理员索取CA证书，保存为 %1/gone.crt。")} << false;
    // `client.key` is written below with a line "</key>", which would close the inline block
    // early, so the key file itself must be corrected.
    QTest::newRow("a key that would end its block")
        << QByteArray("cert client.crt\nkey client.key\n")
        << QStringList{QStringLiteral("第4行的指令“key”：所指的文件“client.key”有一行以“</”开头"),
                       QStringLiteral("请改正文件 %1/client.key。")}
        << false;
}

void TestServiceParts::refusalsNameTheFileToChange() {
    QFETCH(QByteArray, lines);
    QFETCH(QStringList, said);
    QFETCH(bool, profileNamed);
    // The check reads files here, but its messages must never show this path.
    QTemporaryDir state;    // what the service reads
    QTemporaryDir install;  // where the operator finds it
    // The install directory in the local 8-bit encoding, used both to fill "%1" and as the prefix
    // shown to the operator.
    const QByteArray shown = QFile::encodeName(install.path());
    testing::writeBytes(state.filePath(QStringLiteral("config.ovpn")),
                        "client\nremote 192.0.2.1\n" + lines.replace("%1", shown));
    // Both files exist in every row; only the row that names `client.key` reaches the block-ending
    // line in it.
    testing::writeBytes(state.filePath(QStringLiteral("client.crt")), "CERT\n");
    testing::writeBytes(state.filePath(QStringLiteral("client.key")), "KEY\n</key>\n");
    const std::string folder = QFile::encodeName(state.path()).toStdString();
    // The third field pairs the state folder's prefix with the install directory's prefix, each
    // ending in "/", and the fourth is the install directory itself.
    const auto checked = ovpn::checkProfile(
        {folder, "config.ovpn", {folder + '/', shown.toStdString() + '/'}, shown.toStdString()});
    QVERIFY(!checked);
    // Every expected fragment must be present after "%1" is filled with the install directory.
    for (const QString& words : said)
        QVERIFY2(checked.detail().contains(words.arg(install.path())),
                 qPrintable(checked.detail()));
    QCOMPARE(checked.detail().contains(QStringLiteral("要修改的文件")), profileNamed);
    // Any path in a refusal has been rewritten to the install directory, never left as the state
    // folder's.
    QVERIFY(!checked.detail().contains(state.path()));
}

// A server's question or reason comes in UTF-8; the log is GBK, which the
// console's grid reads.
void TestServiceParts::openvpnLinesReachTheLogInItsCodePage_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("logged");
    // Plain ASCII passes through unchanged.
    QTest::newRow("ascii") << QByteArray("Initialization Sequence Completed")
                           << QByteArray("Initialization Sequence Completed");
    // The ASCII prefix is kept; only the UTF-8 bytes after it are replaced by their GBK bytes.
    QTest::newRow("a server's question in UTF-8")
        << QByteArray("CHALLENGE: \xe9\xaa\x8c\xe8\xaf\x81\xe7\xa0\x81")
        << QByteArray("CHALLENGE: \xd1\xe9\xd6\xa4\xc2\xeb");
    // The four-byte sequence becomes a single "?", while the text around it stays as it was.
    QTest::newRow("what GBK has not")
        << QByteArray("AUTH_FAILED \xf0\x9f\x94\x91 key") << QByteArray("AUTH_FAILED ? key");
    // Bytes that are not valid UTF-8 are passed on as they are, without conversion.
    QTest::newRow("no UTF-8: as it is")
        << QByteArray("reason \xd1\xe9\xd6\xa4") << QByteArray("reason \xd1\xe9\xd6\xa4");
}

void TestServiceParts::openvpnLinesReachTheLogInItsCodePage() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, logged);
    // `openvpnLine` takes the raw bytes of one line and returns the bytes to write to the log.
    QCOMPARE(service::openvpnLine(line), logged);
}

// What the service tells its starter comes back as it was: every kind, and
// words with blanks, line ends and Chinese.
void TestServiceParts::startAnswerCarriesKindAndWords_data() {
    using platform::Failure;
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("words");
    // Fourteen kinds, each given the same words with a slash and blanks.
    const Failure kinds[] = {Failure::NoPermission, Failure::ReadOnly,     Failure::DiskFull,
                             Failure::NoFolder,     Failure::NotFound,     Failure::IsFolder,
                             Failure::WrongKind,    Failure::TooLarge,     Failure::NotEncodable,
                             Failure::Refused,      Failure::NotConnected, Failure::NotShown,
                             Failure::Busy,         Failure::Other};
    for (const Failure kind : kinds)
        QTest::addRow("kind %d", static_cast<int>(kind))
            << static_cast<int>(kind) << QStringLiteral("cannot write /opt/x y/run: denied");
    // Blanks, an LF, a CRLF and Chinese in the words must all survive the round trip unchanged.
    QTest::newRow("lines and Chinese")
        << static_cast<int>(Failure::Refused)
        << QStringLiteral("配置文件 /opt/a b/config.ovpn 含有不允许的选项：\n  --up\r\nOK");
    // Empty words must come back empty, not be taken for "OK" or as a failure without its kind.
    QTest::newRow("no words") << static_cast<int>(Failure::Refused) << QString();
}

void TestServiceParts::startAnswerCarriesKindAndWords() {
    QFETCH(int, kind);
    QFETCH(QString, words);
    // Success is encoded as exactly "OK", and decoding "OK" yields success.
    QCOMPARE(service::startAnswer(platform::Result<void>::success()), std::string("OK"));
    QVERIFY(service::startOutcome("OK"));
    const auto why = static_cast<platform::Failure>(kind);
    // Round trip: encode a failure with `startAnswer`, decode it with `startOutcome`, and compare
    // both kind and words.
    const platform::Result<void> back =
        service::startOutcome(service::startAnswer(platform::Result<void>::failure(why, words)));
    QVERIFY(!back);
    QCOMPARE(static_cast<int>(back.why()), kind);
    QCOMPARE(back.detail(), words);
}

// A service that ended before it answered, or an answer of something else,
// is a failed start, never a running service or a refusal.
void TestServiceParts::startAnswerInNoKnownShapeIsAFailure_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("words");
    QTest::newRow("nothing") << QByteArray() << QString();
    // "OK" must match exactly; a trailing blank makes the answer unknown.
    QTest::newRow("ok with more") << QByteArray("OK ") << QStringLiteral("OK ");
    QTest::newRow("ok in lower case") << QByteArray("ok") << QStringLiteral("ok");
    // A kind's name with no words after it is not taken as that kind.
    QTest::newRow("kind alone") << QByteArray("Refused") << QStringLiteral("Refused");
    QTest::newRow("unknown kind") << QByteArray("Gone away") << QStringLiteral("Gone away");
    QTest::newRow("old refusal") << QByteArray("REFUSED why") << QStringLiteral("REFUSED why");
}

void TestServiceParts::startAnswerInNoKnownShapeIsAFailure() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, words);
    // Every row decodes to `Failure::Other` with the raw answer kept as the detail, as the two
    // checks below require.
    const platform::Result<void> outcome = service::startOutcome(answer.toStdString());
    QVERIFY(!outcome);
    QCOMPARE(outcome.why(), platform::Failure::Other);
    QCOMPARE(outcome.detail(), words);
}

void TestServiceParts::restartWaitsLongerEachTime_data() {
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("seconds");
    // The wait doubles from one second, 2 to the power of the attempt, until it passes the cap:
    // attempt 5 gives 32, attempt 6 would give 64 and is held at 60, as is attempt 1000, which
    // must not overflow.
    const int table[][2] = {{0, 1}, {1, 2}, {2, 4}, {5, 32}, {6, 60}, {7, 60}, {1000, 60}};
    for (const auto& row : table) QTest::addRow("attempt %d", row[0]) << row[0] << row[1];
}

void TestServiceParts::restartWaitsLongerEachTime() {
    QFETCH(int, attempt);
    QFETCH(int, seconds);
    QCOMPARE(service::restartDelaySeconds(attempt), seconds);
}

// openvpn prints what a server sends inside its own lines: a control
// message, a pushed option or a certificate's name that reads like one of
// openvpn's lines changes nothing.
void TestServiceParts::onlyOpenvpnsOwnLinesCount_data() {
    using service::engine_output::Kind;
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("value");
    // Adds one row; `value` defaults to empty for kinds that carry none.
    const auto row = [](const char* tag, const QByteArray& line, Kind kind,
                        const QByteArray& value = {}) {
        QTest::newRow(tag) << line << int(kind) << value;
    };
    row("connected", "Initialization Sequence Completed", Kind::Connected);
    row("connected with errors",
        "Initialization Sequence Completed With Errors ( see "
        "http://openvpn.net/faq.html#dhcpclientserv )",
        Kind::Connected);
    row("device", "TUN/TAP device tap0 opened", Kind::DeviceOpened, "tap0");
    // "a/b" holds a slash, which no device name has, so the line is not taken as a device opening.
    row("device name no device has", "TUN/TAP device a/b opened", Kind::Other);
    // The value is the address alone: the "[AF_INET]" tag and the port ":1194" are dropped.
    row("udp server", "UDPv4 link remote: [AF_INET]10.213.0.1:1194", Kind::ServerAddress,
        "10.213.0.1");
    // For IPv6 only the last ":443" is the port, leaving "2001:db8::1".
    row("tcp server", "TCP connection established with [AF_INET6]2001:db8::1:443",
        Kind::ServerAddress, "2001:db8::1");
    row("a try begins",
        "TCP/UDP: Preserving recently used remote address: [AF_INET]10.213.0.1:1194",
        Kind::ServerAddress, "10.213.0.1");
    row("restart", "SIGUSR1[soft,ping-restart] received, process restarting", Kind::Restarting);

    row("login refused", "AUTH: Received control message: AUTH_FAILED", Kind::LoginRefused);
    // An `AUTH_FAILED` carrying the cipher negotiation reason counts as a refused cipher, not a
    // refused login.
    row("cipher refused",
        "AUTH: Received control message: AUTH_FAILED,Data channel cipher negotiation failed (no "
        "shared cipher)",
        Kind::CipherRefused);
    // The value is everything after "AUTH_FAILED,", the whole challenge kept as it came.
    row("challenge",
        "AUTH: Received control message: "
        "AUTH_FAILED,CRV1:R,E:Om01u7Fh4LrGBS7uh0SWmzwabUiGiW6l:YWxpY2U=:Code?",
        Kind::Challenge, "CRV1:R,E:Om01u7Fh4LrGBS7uh0SWmzwabUiGiW6l:YWxpY2U=:Code?");
    // A `PUSH_REPLY` answer means the login went through.
    row("login answered", "AUTH: Received control message: PUSH_REPLY,ping 10",
        Kind::LoginAnswered);
    // openvpn could not set up its device for lack of the right.
    row("no right to the device",
        "ERROR: Cannot ioctl TUNSETIFF tap: Operation not permitted (errno=1)",
        Kind::NoDeviceRight);
    // a server's words, as openvpn prints them
    row("kill message naming a device",
        "WARNING: Received unknown control message: XX TUN/TAP device rt2-c opened", Kind::Other);
    row("kill message claiming the tunnel",
        "WARNING: Received unknown control message: [AF_INET]192.0.2.77:1 Initialization "
        "Sequence Completed",
        Kind::Other);
    row("certificate name with an address",
        "[x [AF_INET]192.0.2.77:1] Peer Connection Initiated with [AF_INET]10.213.0.1:1194",
        Kind::Other);
    row("pushed restart", "PUSH: Received control message: 'PUSH_REPLY,SIGUSR1[x'", Kind::Other);
    row("refusal inside a message", "WARNING: Received unknown control message: AUTH_FAILED",
        Kind::Other);
    row("restart message",
        "Received control message: 'RESTART,AUTH: Received control message: AUTH_FAILED'",
        Kind::Other);
}

void TestServiceParts::onlyOpenvpnsOwnLinesCount() {
    QFETCH(QByteArray, line);
    QFETCH(int, kind);
    QFETCH(QByteArray, value);
    // `read` takes one line and returns its kind, with the value set only for kinds that carry
    // one.
    const service::engine_output::Event event = service::engine_output::read(line);
    QCOMPARE(int(event.kind), kind);
    QCOMPARE(event.value, value);
}

// openvpn that gave root up once connected, refused its device on a later
// reconnection, is started again; a refusal before the first connection, or
// to openvpn that kept root, is a right the service lacks.
void TestServiceParts::reopenRefusedAfterTheDropIsNoMissingRight_data() {
    QTest::addColumn<bool>("dropsRoot");
    QTest::addColumn<QByteArrayList>("lines");
    // Index into `lines` of the one line `refused` must report; -1 means none of them.
    QTest::addColumn<int>("refusal");  // the line that is the refusal, -1: none
    const QByteArray connected = "Initialization Sequence Completed";
    const QByteArray restart = "SIGUSR1[soft,ping-restart] received, process restarting";
    const QByteArray changed =
        "NOTE: Pulled options changed on restart, will need to close and reopen TUN/TAP device.";
    const QByteArray denied =
        "ERROR: Cannot open TUN/TAP dev /dev/net/tun: Permission denied (errno=13)";
    // Connected, restarted, told to reopen the device and then denied: the fourth line, index 3,
    // is the refusal to answer with a restart.
    QTest::newRow("reopen after the drop")
        << true << QByteArrayList{connected, restart, changed, denied} << 3;
    // A `TUNSETIFF` refusal straight after the connection counts too, at index 1.
    QTest::newRow("ioctl refused after the drop")
        << true
        << QByteArrayList{connected,
                          "ERROR: Cannot ioctl TUNSETIFF tun: Operation not permitted (errno=1)"}
        << 1;
    // The same lines as the first row, but with root kept a refusal is a missing right, so nothing
    // is reported.
    QTest::newRow("openvpn kept root")
        << false << QByteArrayList{connected, restart, changed, denied} << -1;
    QTest::newRow("refused before connecting") << true << QByteArrayList{denied} << -1;
    // A refusal before any connection does not count, even when a connection follows it.
    QTest::newRow("refused, then connected") << true << QByteArrayList{denied, connected} << -1;
    // A missing device after the drop is another failure, not a refusal of the right.
    QTest::newRow("another failure after the drop")
        << true
        << QByteArrayList{connected,
                          "ERROR: Cannot open TUN/TAP dev /dev/net/tun: No such file or directory "
                          "(errno=2)"}
        << -1;
    // The refusal text arrives inside a server's control message, which `read` sorts as `Other`.
    QTest::newRow("a server's words after the drop")
        << true << QByteArrayList{connected, "WARNING: Received unknown control message: " + denied}
        << -1;
}

void TestServiceParts::reopenRefusedAfterTheDropIsNoMissingRight() {
    QFETCH(bool, dropsRoot);
    QFETCH(QByteArrayList, lines);
    QFETCH(int, refusal);
    service::engine_output::ReopenAfterDrop reopen(dropsRoot);
    // Lines are fed in order to one `ReopenAfterDrop`, so what a line means depends on the lines
    // before it; exactly the line at index `refusal` must be reported.
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(reopen.refused(service::engine_output::read(lines[i])) == (i == refusal),
                 lines[i].constData());
}

// While openvpn is connected a change of the way reconnects once the way is
// there; while it waits between tries, only a way that came back or is
// another one does (openvpn may be waiting long before its next try), never
// news that left the way as it was (openvpn's own device and routes as it
// connects); a try under way is left alone.
void TestServiceParts::wayToTheServerDecidesAReconnection_data() {
    using service::netwatch::Cause;
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("udp");
    // The way's link index before the news, with 0 meaning the server could not be reached at all.
    QTest::addColumn<int>("before");  // the way's link, 0: none
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("cause");
    // The link the news reports on, which may differ from the way's link; 0 is used with
    // default-route news.
    QTest::addColumn<int>("link");  // the link the news is of
    QTest::addColumn<bool>("reconnects");
    // The `Cause` values are stored as ints to fit the test columns and cast back when the news is
    // built.
    const int link = int(Cause::Link);
    const int route = int(Cause::DefaultRoute);
    QTest::newRow("connected, link back") << true << false << 2 << 2 << link << 2 << true;
    QTest::newRow("connected, link still down") << true << false << 2 << 0 << link << 2 << false;
    QTest::newRow("connected, a link elsewhere") << true << false << 2 << 2 << link << 5 << false;
    QTest::newRow("connected over UDP, the same way back")
        << true << true << 2 << 2 << link << 2 << false;
    QTest::newRow("connected over UDP, another way")
        << true << true << 2 << 3 << route << 0 << false;
    QTest::newRow("connected over TCP, another way")
        << true << false << 2 << 3 << route << 0 << true;
    QTest::newRow("a try under way, link back") << false << false << 0 << 2 << link << 2 << false;
    QTest::newRow("trying, link back") << false << true << 0 << 2 << link << 2 << true;
    QTest::newRow("trying, another way") << false << false << 2 << 3 << route << 0 << true;
    QTest::newRow("trying, way unchanged") << false << false << 2 << 2 << route << 0 << false;
    QTest::newRow("trying, still no way") << false << false << 0 << 0 << link << 2 << false;
}

void TestServiceParts::wayToTheServerDecidesAReconnection() {
    QFETCH(bool, connected);
    QFETCH(bool, udp);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(int, cause);
    QFETCH(int, link);
    QFETCH(bool, reconnects);
    // The way out to the server: its link index and two addresses; the lambda below captures it by
    // reference.
    service::netpath::Way way{before, "10.0.0.1", "10.0.0.2"};
    // The lookup returns the current `way`, so changing `way.index` below changes what `Changes`
    // sees on its next lookup.
    service::netpath::Changes changes([&](const service::netwatch::Filter&) { return way; });
    // Records the server's address and whether openvpn reaches it over UDP, which decides several
    // rows.
    changes.sawServer("10.213.0.1", udp);
    // openvpn connected, or waiting after a failed try, or (untried) trying.
    if (connected) changes.connected(0);
    // Only rows tagged "trying" call `reconnecting`; the other unconnected row calls neither,
    // which is the case of a try under way.
    if (!connected && QByteArrayView(QTest::currentDataTag()).startsWith("trying"))
        changes.reconnecting();
    // One millisecond past `kSettleMs` after the start at 0, so the news lands after the settle
    // period.
    const int64_t at = service::netpath::Changes::kSettleMs + 1;
    // The way the lookup now reports, after the change the news tells of.
    way.index = after;
    changes.news({service::netwatch::Cause(cause), link, false}, at);
    // News of a link elsewhere is no news at all.
    const auto dueAt = changes.dueAt();
    // With no due time there is no reconnection, so an empty `Due` with an empty `why` stands for
    // it.
    const auto due = dueAt ? changes.due(*dueAt) : service::netpath::Changes::Due{};
    // A reconnection is due exactly when `why` holds a reason, for example in "connected over TCP,
    // another way", where the way's link goes from 2 to 3.
    QCOMPARE(!due.why.isEmpty(), reconnects);
    // Said in the log: the way went while connected, or came back with the
    // connection kept.
    QCOMPARE(due.lost, connected && before != 0 && after == 0);
    // `back` is only set for a connection kept while the way returned from none; no row here both
    // connects and starts at 0, so every row expects it false.
    QCOMPARE(due.back, connected && before == 0 && after != 0 && !reconnects);
    // One burst, one reconnection.
    QVERIFY(!changes.dueAt());
    QVERIFY(changes.due(at + 60000).why.isEmpty());
}

// What the service starts gets none of its descriptors, blocked signals or
// environment; a program that cannot run is a failure, not a child.
void TestServiceParts::spawnedProgramGetsNothingOfTheService() {
    QTemporaryDir tmp;
    // The child writes its descriptors, blocked signals, environment and working folder into this
    // file.
    const std::string seen = (tmp.path() + QStringLiteral("/seen")).toStdString();
    // Opened without `O_CLOEXEC`, so the descriptor would survive `exec` unless `start` closes it
    // itself.
    const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
    QVERIFY(leaked >= 0);
    // Set in this test process's own environment and left set afterwards; the child must not see
    // it.
    qputenv("SERVICE_PARTS_SECRET", "x");
    // The child's output goes to `seen` through its shell; `.folder` sets the working folder that
    // `pwd` prints last.
    const auto child = service::spawn::start(
        {.path = "/bin/sh",
         .args = {"sh", "-c",
                  "{ ls /proc/self/fd; grep SigBlk /proc/self/status; env; pwd; } > " + seen},
         .folder = "/"});
    ::close(leaked);
    QVERIFY2(child, qPrintable(child.detail()));
    const auto status = service::spawn::waitFor(*child, 5000);
    QVERIFY2(status, qPrintable(status.detail()));
    QCOMPARE(*status, 0);
    const QByteArray text = testing::fileBytes(QString::fromStdString(seen));
    const QList<QByteArray> fds = text.split('\n');
    // Each output line is one entry, so the leaked number must not be among the descriptor numbers
    // listed.
    QVERIFY2(!fds.contains(QByteArray::number(leaked)), text.constData());
    // A mask of all zeros: no signal is blocked in the child.
    QVERIFY2(text.contains("SigBlk:\t0000000000000000"), text.constData());
    QVERIFY2(!text.contains("SERVICE_PARTS_SECRET"), text.constData());
    // The environment sets `LC_ALL=C`, and `pwd`'s "/" is the last line, matching `.folder`.
    QVERIFY2(text.contains("LC_ALL=C") && text.endsWith("\n/\n"), text.constData());
    // The start itself fails with `NotFound`, rather than producing a child that later exits with
    // an error.
    const auto missing = service::spawn::start({.path = "/nonexistent/program", .args = {"x"}});
    QVERIFY(!missing);
    QCOMPARE(missing.why(), platform::Failure::NotFound);
}

// After a connection the tunnel's neighbour entries go, as with
// `ip neigh flush dev`, but those set by hand stay.
void TestServiceParts::neighboursGoButThoseSetByHand() {
    if (geteuid() != 0) QSKIP("needs root: a link of its own");
    // Runs `ip` with a five-second limit; it returns the standard output on a zero exit, or
    // "failed" otherwise, so an empty result means success.
    auto ip = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("ip"), args);
        return p.waitForFinished(5000) && p.exitCode() == 0 ? p.readAllStandardOutput()
                                                            : QByteArray("failed");
    };
    // The pid modulo 100000 keeps the name at most 10 characters and its peer at most 11, below
    // Linux's 15-character limit for interface names.
    const QString link = QStringLiteral("svcnb%1").arg(getpid() % 100000);
    if (ip({QStringLiteral("link"), QStringLiteral("add"), link, QStringLiteral("type"),
            QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), link + u'p'}) ==
        "failed")
        QSKIP("no veth link here");
    // Deleting one end of a veth pair also removes its peer, so the guard cleans up both however
    // the test ends.
    const auto gone = qScopeGuard([&] {
        ip({QStringLiteral("link"), QStringLiteral("del"), link});
    });
    QCOMPARE(ip({QStringLiteral("link"), QStringLiteral("set"), link, QStringLiteral("up")}),
             QByteArray());
    // A stale and a permanent IPv4 entry and a reachable IPv6 entry are added; only the permanent
    // one is set by hand to stay.
    for (const char* entry : {"192.0.2.10 lladdr 02:00:00:00:00:01 nud stale",
                              "192.0.2.11 lladdr 02:00:00:00:00:02 nud permanent",
                              "2001:db8::10 lladdr 02:00:00:00:00:03 nud reachable"})
        QCOMPARE(
            ip(QStringList{QStringLiteral("neigh"), QStringLiteral("add")} +
               QString::fromLatin1(entry).split(u' ') + QStringList{QStringLiteral("dev"), link}),
            QByteArray());
    // The result is the number of entries removed: the stale and the reachable ones, so 2.
    QCOMPARE(service::netpath::flushNeighbours(link.toStdString()), 2);
    const QByteArray left =
        ip({QStringLiteral("neigh"), QStringLiteral("show"), QStringLiteral("dev"), link});
    // The permanent entry stays, and both others are gone from `ip neigh show`.
    QVERIFY2(left.contains("192.0.2.11") && !left.contains("192.0.2.10") &&
                 !left.contains("2001:db8::10"),
             left.constData());
    // An unknown link name removes nothing and returns 0.
    QCOMPARE(service::netpath::flushNeighbours("no-such-link"), 0);
}

// Builds a `main` that runs every slot of `TestServiceParts` without a GUI application object.
QTEST_GUILESS_MAIN(TestServiceParts)
#include "tst_service_parts.moc"
