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
#include <optional>

#include "platform/instance.h"
#include "platform/process.h"
#include "platform/textfile.h"
#include "support/recorders.h"

using namespace platform;
using testing::fileBytes;
using testing::writeBytes;

Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TestPlatform final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsLinesWhateverTheLineEnd_data();
    void readsLinesWhateverTheLineEnd();
    void decodesGbkAndSurvivesInvalidBytes();
    void writesGbkWithCrLfAfterEveryLine();
    void failedWriteKeepsTheOldFile();
    void savesAreNewFilesOfTheSaversOwn_data();
    void savesAreNewFilesOfTheSaversOwn();
    void readsWhatASaveWouldReplace_data();
    void readsWhatASaveWouldReplace();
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
    void filesSavedTogetherReplaceWhatWasPlanted();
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

// What another operator may leave at a name in the operators' shared
// folder (group-writable, setgid, not sticky) before the next save.
enum class Planted {
    Nothing,
    OthersFile,      // a file of theirs, readable by all (0644)
    Link,            // a link to someone else's file
    DanglingLink,    // a link to where a file would be created
    Fifo,            // a save that opened it would wait forever
    RootLink,        // the package's link from the install folder (to a file of theirs)
    RootLinkToLink,  // the package's link, to where they put a link
};

// The shared folder with something planted in it, and the file their links
// point to. Links an operator makes are another user's (as root, they are
// given to another user); the package's links are root's.
struct PlantedFolder {
    static constexpr uid_t kOtherOperator = 65534;

    PlantedFolder() {
        QDir().mkpath(state);
        QDir().mkpath(install);
        chmod(QFile::encodeName(state).constData(), 02770);
        writeBytes(victim, "victim\r\n");
        chmod(QFile::encodeName(victim).constData(), 0644);
    }
    QString at(const QString& name) const { return state + u'/' + name; }
    // Plants `what` at the name; the path a save of it is given.
    QString plant(Planted what, const QString& name) const {
        const QString path = at(name);
        switch (what) {
            case Planted::Nothing:
                break;
            case Planted::OthersFile:
                othersFile(path);
                break;
            case Planted::Link:
                link(victim, path, kOtherOperator);
                break;
            case Planted::DanglingLink:
                link(nowhere, path, kOtherOperator);
                break;
            case Planted::Fifo:
                mkfifo(QFile::encodeName(path).constData(), 0666);
                break;
            case Planted::RootLink:
                othersFile(path);
                link(path, install + u'/' + name, 0);
                return install + u'/' + name;
            case Planted::RootLinkToLink:
                link(victim, path, kOtherOperator);
                link(path, install + u'/' + name, 0);
                return install + u'/' + name;
        }
        return path;
    }
    static bool needsRoot(Planted what) {
        return what == Planted::RootLink || what == Planted::RootLinkToLink;
    }
    // Everything in the shared folder, hidden names too.
    QStringList entries() const {
        return QDir(state).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    QString state = dir.filePath(QStringLiteral("state"));
    QString install = dir.filePath(QStringLiteral("install"));
    QString victim = dir.filePath(QStringLiteral("victim.txt"));
    QString nowhere = dir.filePath(QStringLiteral("nowhere.txt"));

private:
    static void othersFile(const QString& path) {
        writeBytes(path, "old\r\n");
        const QByteArray name = QFile::encodeName(path);
        chmod(name.constData(), 0644);
        if (geteuid() == 0) (void)chown(name.constData(), kOtherOperator, kOtherOperator);
    }
    static void link(const QString& target, const QString& at, uid_t owner) {
        const QByteArray name = QFile::encodeName(at);
        QVERIFY(symlink(QFile::encodeName(target).constData(), name.constData()) == 0);
        if (geteuid() == 0) QVERIFY(lchown(name.constData(), owner, owner) == 0);
    }
};

// Whatever stood at the name and whatever the umask, a save leaves a new
// regular file of the saver's own with exactly the mode asked for; nothing
// planted there is written through or waited on, and only root's links are
// followed.
void TestPlatform::savesAreNewFilesOfTheSaversOwn_data() {
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<NewFileMode>("mode");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("expected");
    const auto owner = NewFileMode::OwnerOnly;
    const auto shared = NewFileMode::SharedReadOnly;
    QTest::newRow("new, owner only") << Planted::Nothing << owner << 022 << 0600;
    QTest::newRow("new, no umask") << Planted::Nothing << shared << 0 << 0640;
    QTest::newRow("default, strict umask")
        << Planted::Nothing << NewFileMode::Default << 077 << 0644;
    QTest::newRow("group shared") << Planted::Nothing << NewFileMode::GroupShared << 077 << 0660;
    QTest::newRow("another's 0644 file") << Planted::OthersFile << owner << 0 << 0600;
    QTest::newRow("another's file, shared") << Planted::OthersFile << shared << 0 << 0640;
    QTest::newRow("link") << Planted::Link << owner << 022 << 0600;
    QTest::newRow("dangling link") << Planted::DanglingLink << shared << 022 << 0640;
    QTest::newRow("fifo") << Planted::Fifo << owner << 022 << 0600;
    QTest::newRow("root's link") << Planted::RootLink << owner << 0 << 0600;
    QTest::newRow("root's link to a link") << Planted::RootLinkToLink << owner << 022 << 0600;
}

void TestPlatform::savesAreNewFilesOfTheSaversOwn() {
    QFETCH(Planted, planted);
    QFETCH(NewFileMode, mode);
    QFETCH(int, mask);
    QFETCH(int, expected);
    if (PlantedFolder::needsRoot(planted) && geteuid() != 0)
        QSKIP("needs root, to give a link to root");
    const PlantedFolder folder;
    const QString path = folder.plant(planted, QStringLiteral("pwd.txt"));
    const mode_t before = umask(static_cast<mode_t>(mask));
    const auto saved = writeTextLines(path, {QStringLiteral("new")}, mode);
    umask(before);
    QVERIFY2(saved, qPrintable(saved.detail()));

    const QString file = folder.at(QStringLiteral("pwd.txt"));
    struct stat st {};
    QCOMPARE(lstat(QFile::encodeName(file).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_uid, geteuid());
    QCOMPARE(st.st_mode & 07777, static_cast<mode_t>(expected));
    QCOMPARE(fileBytes(file), QByteArray("new\r\n"));
    QCOMPARE(fileBytes(folder.victim), QByteArray("victim\r\n"));
    QVERIFY(!QFileInfo::exists(folder.nowhere));
    QCOMPARE(folder.entries(), QStringList{QStringLiteral("pwd.txt")});  // nothing left over
    if (path != file) QCOMPARE(QFileInfo(path).symLinkTarget(), file);   // root's link stays
}

// A copy of what a save replaces (the import's config.ovpn.bak) reads a
// regular file only, through root's links only, and never waits on a FIFO.
void TestPlatform::readsWhatASaveWouldReplace_data() {
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<std::optional<QByteArray>>("expected");
    const std::optional<QByteArray> nothing;
    const std::optional<QByteArray> old = QByteArray("old\r\n");
    QTest::newRow("nothing") << Planted::Nothing << nothing;
    QTest::newRow("another's file") << Planted::OthersFile << old;
    QTest::newRow("link") << Planted::Link << nothing;
    QTest::newRow("fifo") << Planted::Fifo << nothing;
    QTest::newRow("root's link") << Planted::RootLink << old;
    QTest::newRow("root's link to a link") << Planted::RootLinkToLink << nothing;
}

void TestPlatform::readsWhatASaveWouldReplace() {
    QFETCH(Planted, planted);
    QFETCH(std::optional<QByteArray>, expected);
    if (PlantedFolder::needsRoot(planted) && geteuid() != 0)
        QSKIP("needs root, to give a link to root");
    const PlantedFolder folder;
    const QString path = folder.plant(planted, QStringLiteral("config.ovpn"));
    const auto read = readReplacedFile(path);
    QVERIFY2(read, qPrintable(read.detail()));
    QCOMPARE(*read, expected);
    if (expected) QCOMPARE(readReplacedFile(path, 3).why(), Failure::TooLarge);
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

// Saved together over what another operator planted: a refusal leaves the
// link where it was, and a save replaces the link and the FIFO with files
// of the saver's own; the link's target is never written.
void TestPlatform::filesSavedTogetherReplaceWhatWasPlanted() {
    const PlantedFolder folder;
    const QString config = folder.plant(Planted::Link, QStringLiteral("config.ovpn"));
    const QString account = folder.at(QStringLiteral("pwd.txt"));
    const std::vector<TextFileContent> files{
        {config, {QStringLiteral("client")}, NewFileMode::SharedReadOnly},
        {account, {QStringLiteral("u")}, NewFileMode::OwnerOnly}};
    QVERIFY(QDir().mkpath(account));  // a folder where pwd.txt belongs
    const auto refused = writeTextFilesTogether(files);
    QVERIFY(!refused);
    QCOMPARE(refused.error().path, account);
    QVERIFY(QFileInfo(config).isSymLink());
    QVERIFY(QDir().rmdir(account));
    QCOMPARE(mkfifo(QFile::encodeName(account).constData(), 0666), 0);

    QVERIFY(writeTextFilesTogether(files));
    QCOMPARE(fileBytes(folder.victim), QByteArray("victim\r\n"));
    for (const auto& [path, mode] : {std::pair{config, 0640u}, {account, 0600u}}) {
        struct stat st {};
        QCOMPARE(lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY2(S_ISREG(st.st_mode), qPrintable(path));
        QCOMPARE(st.st_mode & 07777, mode);
    }
    QCOMPARE(fileBytes(config), QByteArray("client\r\n"));
    QCOMPARE(folder.entries().size(), 2);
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
// replace: the save goes through, atomically, and the new files get their
// own modes, not the old ones' (an operator who left a 0644 pwd.txt behind
// does not read the next one). Needs root, to save as another user.
void TestPlatform::anotherUsersFileIsReplacedInASharedFolder() {
    if (geteuid() != 0) QSKIP("needs root, to save as another user");
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    QCOMPARE(chmod(folder.constData(), 0777), 0);  // no sticky bit, as a setgid 2770 folder
    const QString config = dir.filePath(QStringLiteral("config.ovpn"));
    const QString account = dir.filePath(QStringLiteral("pwd.txt"));
    writeBytes(config, "old\r\n");
    writeBytes(account, "alice\r\n");
    QCOMPARE(chmod(QFile::encodeName(config).constData(), 0666), 0);
    QCOMPARE(chmod(QFile::encodeName(account).constData(), 0644), 0);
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
