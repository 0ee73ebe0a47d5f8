#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "platform/instance.h"
#include "platform/process.h"
#include "platform/textfile.h"
#include "support/recorders.h"

using namespace platform;
using testing::fileBytes;
using testing::writeBytes;

class TestPlatform final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsLinesWhateverTheLineEnd_data();
    void readsLinesWhateverTheLineEnd();
    void decodesGbkAndSurvivesInvalidBytes();
    void writesGbkWithCrLfAfterEveryLine();
    void failedWriteKeepsTheOldFile();
    void newFilesCanBeOwnerOnlyAndExistingKeepTheirMode();
    void charsAtCountsFromOne_data();
    void charsAtCountsFromOne();

    void countsProcessesByComm();
    void startsWaitsAndReportsMissingPrograms();
    void reportsHowAWaitedProcessEnded_data();
    void reportsHowAWaitedProcessEnded();
    void secondInstanceLockIsRefused();
    void unusableLockIsNotAnotherCopy();
    void writeFailuresSayWhy();
    void filesSavedTogether();
    void anotherUsersFileIsReplacedInASharedFolder();
};

void TestPlatform::readsLinesWhateverTheLineEnd_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    const QStringList abc{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QTest::newRow("crlf") << QByteArray("a\r\nb\r\nc\r\n") << abc;
    QTest::newRow("lf") << QByteArray("a\nb\nc\n") << abc;
    QTest::newRow("cr") << QByteArray("a\rb\rc\r") << abc;
    QTest::newRow("no end") << QByteArray("a\r\nb\r\nc") << abc;
    QTest::newRow("blank") << QByteArray("a\r\n\r\nc\r\n")
                           << QStringList{QStringLiteral("a"), QString(), QStringLiteral("c")};
    QTest::newRow("empty") << QByteArray() << QStringList{};
    // A CR LF pair split over the reader's 64 KiB chunks is still one line end.
    QByteArray big(64 * 1024 - 1, 'x');
    QTest::newRow("pair across chunks")
        << (big + "\r\nz\r\n") << QStringList{QString::fromLatin1(big), QStringLiteral("z")};
}

void TestPlatform::readsLinesWhateverTheLineEnd() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.txt"));
    writeBytes(path, bytes);
    QCOMPARE(readTextLines(path).value(), lines);
}

void TestPlatform::decodesGbkAndSurvivesInvalidBytes() {
    QCOMPARE(encodeAnsi(u"提示"), QByteArray("\xcc\xe1\xca\xbe"));
    QCOMPARE(decodeAnsi("\xcc\xe1\xca\xbe"), QStringLiteral("提示"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.txt"));
    // A lone lead byte at a line's end must not swallow the next line.
    writeBytes(path, QByteArray("ab\xcc\r\n\xff\xfe\x80z\r\nok\r\n"));
    const QStringList lines = readTextLines(path).value();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith(QStringLiteral("ab")));
    QVERIFY(lines[1].endsWith(u'z'));
    QCOMPARE(lines[2], QStringLiteral("ok"));
    QVERIFY(!readTextLines(dir.filePath(QStringLiteral("missing"))).ok());
    QVERIFY(!readTextLines(dir.path()).ok());
}

void TestPlatform::writesGbkWithCrLfAfterEveryLine() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    QVERIFY(writeTextLines(path, {QStringLiteral("提示"), QString(), QStringLiteral("x")}));
    QCOMPARE(fileBytes(path), QByteArray("\xcc\xe1\xca\xbe\r\n\r\nx\r\n"));
}

void TestPlatform::failedWriteKeepsTheOldFile() {
    QTemporaryDir dir;
    // A folder where the file should be, and a file where its folder should be:
    // both refuse the write, even for root.
    const QString folder = dir.filePath(QStringLiteral("is-a-dir"));
    QDir().mkpath(folder);
    QVERIFY(!writeTextLines(folder, {QStringLiteral("x")}));
    QVERIFY(QFileInfo(folder).isDir());
    const QString blocker = dir.filePath(QStringLiteral("file"));
    writeBytes(blocker, "old\r\n");
    QVERIFY(!writeTextLines(blocker + QStringLiteral("/child.txt"), {QStringLiteral("x")}));
    QCOMPARE(fileBytes(blocker), QByteArray("old\r\n"));
}

void TestPlatform::newFilesCanBeOwnerOnlyAndExistingKeepTheirMode() {
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("pwd.txt"));
    QVERIFY(writeTextLines(secret, {QStringLiteral("u")}, NewFileMode::OwnerOnly));
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    QVERIFY(QFile::permissions(secret) & QFile::ReadOwner);
    QVERIFY(!(QFile::permissions(secret) & others));
    const QString shared = dir.filePath(QStringLiteral("open.txt"));
    writeBytes(shared, "x\r\n");
    QFile::setPermissions(
        shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QVERIFY(writeTextLines(shared, {QStringLiteral("y")}, NewFileMode::OwnerOnly));
    QVERIFY(QFile::permissions(shared) & QFile::ReadOther);
}

void TestPlatform::charsAtCountsFromOne_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("port") << QStringLiteral("port  443") << 7 << 6 << QStringLiteral("443");
    QTest::newRow("short") << QStringLiteral("port") << 7 << 6 << QString();
    QTest::newRow("rest") << QStringLiteral("abcdef") << 3 << -1 << QStringLiteral("cdef");
    QTest::newRow("zero") << QStringLiteral("abc") << 0 << 2 << QString();
}

void TestPlatform::charsAtCountsFromOne() {
    QFETCH(QString, line);
    QFETCH(int, position);
    QFETCH(int, count);
    QFETCH(QString, expected);
    QCOMPARE(charsAt(line, position, count), expected);
}

void TestPlatform::countsProcessesByComm() {
    QTemporaryDir proc;
    auto add = [&](const char* pid, const QByteArray& comm, char state) {
        writeBytes(proc.filePath(QString::fromLatin1(pid) + QStringLiteral("/comm")), comm + '\n');
        writeBytes(proc.filePath(QString::fromLatin1(pid) + QStringLiteral("/stat")),
                   QByteArray(pid) + " (" + comm + ") " + state + " 1 1");
    };
    add("10", "openvpnserv", 'S');
    add("11", "openvpnserv", 'R');
    add("12", "openvpnserv", 'Z');  // ended, not yet reaped
    add("13", "openvpn", 'S');
    add("self", "openvpnserv", 'S');  // not a process folder
    QCOMPARE(countProcessesIn(proc.path(), QStringLiteral("openvpnserv")).value_or(-1), 2);
    QCOMPARE(countProcessesIn(proc.path(), QStringLiteral("nothing")).value_or(-1), 0);
    QVERIFY(!countProcessesIn(proc.filePath(QStringLiteral("gone")), QStringLiteral("x")));
    // The real /proc sees this test itself (comm is cut to 15 characters).
    LinuxProcessControl real;
    QVERIFY(real.countByName(QCoreApplication::applicationName()).value_or(0) >= 1 ||
            real.countByName(QStringLiteral("tst_platform")).value_or(0) >= 1);
}

void TestPlatform::startsWaitsAndReportsMissingPrograms() {
    LinuxProcessControl processes;
    QTemporaryDir dir;
    // A program in a folder with a blank reaches its arguments unsplit.
    const QString folder = dir.filePath(QStringLiteral("with blank"));
    QDir().mkpath(folder);
    const QString script = folder + QStringLiteral("/echo args.sh");
    writeBytes(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/out\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto pid = processes.start(
        {script, {QStringLiteral("-a b"), QStringLiteral("c")}, WindowStyle::Hidden, folder});
    QVERIFY(pid.ok());
    QVERIFY(processes.waitForExit(*pid, std::chrono::seconds(10)));
    QCOMPARE(fileBytes(folder + QStringLiteral("/out")), QByteArray("-a b|c|"));

    QVERIFY(!processes.start({folder + QStringLiteral("/missing"), {}, WindowStyle::Hidden, {}}));

    // A process that outlives the bound: the wait gives up in time.
    const auto sleeper = processes.start(
        {QStringLiteral("/bin/sleep"), {QStringLiteral("5")}, WindowStyle::Hidden, {}});
    QVERIFY(sleeper.ok());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!processes.waitForExit(*sleeper, std::chrono::milliseconds(300)));
    QVERIFY(clock.elapsed() < 3000);
    ::kill(static_cast<pid_t>(*sleeper), SIGKILL);
}

void TestPlatform::reportsHowAWaitedProcessEnded_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");
    QTest::newRow("reason last on error output")
        << QByteArray("echo started; echo 'prog: 找不到配置文件' >&2; echo >&2; exit 1") << 1
        << QStringLiteral("prog: 找不到配置文件");
    QTest::newRow("silent success") << QByteArray("exit 0") << 0 << QString();
    QTest::newRow("control characters dropped")
        << QByteArray("printf 'a\033[31mb\r\n'; exit 2") << 2 << QStringLiteral("a[31mb");
    QTest::newRow("killed") << QByteArray("kill -9 $$") << 128 + 9 << QString();
    QTest::newRow("long output keeps its end")
        << QByteArray(
               "i=0; while [ $i -lt 2000 ]; do echo filler line $i; i=$((i+1)); done; "
               "echo the end; exit 4")
        << 4 << QStringLiteral("the end");
}

void TestPlatform::reportsHowAWaitedProcessEnded() {
    QFETCH(QByteArray, script);
    QFETCH(int, code);
    QFETCH(QString, line);
    LinuxProcessControl processes;
    QTemporaryDir dir;
    platform::Command command{QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QString::fromUtf8(script)},
                              WindowStyle::Hidden,
                              dir.path(),
                              true};
    const auto pid = processes.start(command);
    QVERIFY(pid.ok());
    QVERIFY(processes.waitForExit(*pid, std::chrono::seconds(10)));
    const auto end = processes.endOf(*pid);
    QVERIFY(end);
    QCOMPARE(end->exitCode, code);
    QCOMPARE(end->lastLine, line);
    QVERIFY(!processes.endOf(*pid));  // told once
}

void TestPlatform::secondInstanceLockIsRefused() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.lock"));
    auto first = std::make_unique<InstanceLock>(path);
    QVERIFY(first->acquired());
    {
        InstanceLock second(path);
        QVERIFY(!second.acquired());
        QVERIFY(second.heldElsewhere());
    }
    first.reset();  // released with its holder
    InstanceLock third(path);
    QVERIFY(third.acquired());
    QVERIFY(instanceLockPath(QStringLiteral("halvex"), u'A', QStringLiteral("/a")) !=
            instanceLockPath(QStringLiteral("halvex"), u'A', QStringLiteral("/b")));
}

// Why a write failed, so each window can say it in its own language; and
// nothing is written when a line cannot be held by the code page.
void TestPlatform::writeFailuresSayWhy() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("here"));
    QVERIFY(QDir().mkpath(folder));
    auto why = [](const Result<void>& r) { return r.why(); };
    QCOMPARE(
        why(writeTextLines(dir.filePath(QStringLiteral("no/such/x.txt")), {QStringLiteral("a")})),
        Failure::NoFolder);
    QCOMPARE(why(writeTextLines(folder, {QStringLiteral("a")})), Failure::IsFolder);
    const QString file = dir.filePath(QStringLiteral("f.txt"));
    testing::writeBytes(file, "old\r\n");
    const auto emoji = writeTextLines(file, {QStringLiteral("ok"), QStringLiteral("a😀b")});
    QCOMPARE(why(emoji), Failure::NotEncodable);
    QCOMPARE(emoji.detail(), QStringLiteral("😀"));
    QCOMPARE(testing::fileBytes(file), QByteArray("old\r\n"));
    if (::getuid() != 0) {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        QCOMPARE(why(writeTextLines(folder + QStringLiteral("/x.txt"), {QStringLiteral("a")})),
                 Failure::NoPermission);
    }
}

// Files saved together: when one cannot be written, none is replaced.
void TestPlatform::filesSavedTogether() {
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("config.ovpn"));
    const QString second = dir.filePath(QStringLiteral("pwd.txt"));
    testing::writeBytes(first, "old\r\n");
    QVERIFY(QDir().mkpath(second));  // a folder where the second file belongs
    const auto refused =
        writeTextFilesTogether({{first, {QStringLiteral("new")}},
                                {second, {QStringLiteral("u")}, NewFileMode::OwnerOnly}});
    QVERIFY(!refused);
    QCOMPARE(refused.error().path, second);
    QCOMPARE(testing::fileBytes(first), QByteArray("old\r\n"));
    QVERIFY(QDir(second).removeRecursively());
    QVERIFY(writeTextFilesTogether({{first, {QStringLiteral("new")}},
                                    {second, {QStringLiteral("u")}, NewFileMode::OwnerOnly}}));
    QCOMPARE(testing::fileBytes(first), QByteArray("new\r\n"));
    QCOMPARE(testing::fileBytes(second), QByteArray("u\r\n"));
    QCOMPARE(QFile::permissions(second) & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
}

// A lock that cannot be taken for any reason but another holder is not
// another copy: the console must start.
void TestPlatform::unusableLockIsNotAnotherCopy() {
    QTemporaryDir dir;
    InstanceLock nowhere(dir.filePath(QStringLiteral("no/such/folder/x.lock")));
    QVERIFY(!nowhere.acquired());
    QVERIFY(!nowhere.heldElsewhere());

    // Another user's runtime folder (su without -l keeps it): not used.
    const QString foreign = dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(foreign));
    const bool asRoot = ::getuid() == 0;
    if (asRoot) QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    QFile::setPermissions(foreign, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(foreign));
    const QString path = instanceLockPath(QStringLiteral("halvex"), u'A', QStringLiteral("/opt/x"));
    qputenv("XDG_RUNTIME_DIR", saved);
    if (asRoot) QVERIFY2(!path.startsWith(foreign), qPrintable(path));
    QVERIFY2(path.contains(QStringLiteral("-%1-").arg(::getuid())), qPrintable(path));
    InstanceLock lock(path);
    QVERIFY(lock.acquired());
}

// In the operators' shared folder one operator saves over files another
// operator saved, which they may not write but the folder lets them
// replace: the save goes through, atomically, and a new file keeps the old
// one's mode. Needs root, to save as another user.
void TestPlatform::anotherUsersFileIsReplacedInASharedFolder() {
    if (geteuid() != 0) QSKIP("needs root, to save as another user");
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    QCOMPARE(chmod(folder.constData(), 0777), 0);  // no sticky bit, as a setgid 2770 folder
    const QString config = dir.filePath(QStringLiteral("config.ovpn"));
    const QString account = dir.filePath(QStringLiteral("pwd.txt"));
    writeBytes(config, "old\r\n");
    writeBytes(account, "alice\r\n");
    QCOMPARE(chmod(QFile::encodeName(config).constData(), 0640), 0);
    QCOMPARE(chmod(QFile::encodeName(account).constData(), 0600), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const bool one =
            writeTextLines(config, {QStringLiteral("new")}, NewFileMode::SharedReadOnly).ok();
        const bool both = writeTextFilesTogether(
                              {{config, {QStringLiteral("newer")}, NewFileMode::SharedReadOnly},
                               {account, {QStringLiteral("bob")}, NewFileMode::OwnerOnly}})
                              .ok();
        _exit(one && both ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(fileBytes(config), QByteArray("newer\r\n"));
    QCOMPARE(fileBytes(account), QByteArray("bob\r\n"));
    struct stat st {};
    QCOMPARE(stat(QFile::encodeName(config).constData(), &st), 0);
    QCOMPARE(st.st_uid, 65534u);
    QCOMPARE(st.st_mode & 0777, 0640u);
    QCOMPARE(stat(QFile::encodeName(account).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(),
             2);  // nothing left over
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
