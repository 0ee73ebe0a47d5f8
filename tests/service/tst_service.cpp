#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>

#include "connection/config_file.h"
#include "platform/process.h"
#include "platform/textfile.h"
#include "support/private_bus.h"
#include "support/recorders.h"
#include "support/tap_device.h"
#include "support/widgets.h"

namespace {

// Every wrapper this run put in place, so that a check between tests looks at
// this run's processes and no one else's on a shared machine.
QStringList& wrappersOfThisRun() {
    static QStringList wrappers;
    return wrappers;
}

QByteArray procFile(const QString& pid, const char* what) {
    return testing::fileBytes(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(what)));
}

// Processes that run the wrapper file `wrapper` (also after its folder was
// removed) as a service: named openvpnserv, as the console counts them, and
// not a zombie. The engine's process is a copy of its service until it runs
// openvpn, under the name "openvpn".
int servicesOf(const QStringList& wrappers) {
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toLongLong() <= 0) continue;
        char target[4096] = {};
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(pid));
        const ssize_t n = readlink(link.constData(), target, sizeof target - 1);
        QString exe = QFile::decodeName(QByteArray(target, qMax<ssize_t>(n, 0)));
        exe.remove(QStringLiteral(" (deleted)"));
        if (!wrappers.contains(exe) || procFile(pid, "comm") != "openvpnserv\n") continue;
        const QByteArray stat = procFile(pid, "stat");
        const qsizetype close = stat.lastIndexOf(')');
        if (close >= 0 && close + 2 < stat.size() && stat[close + 2] != 'Z') ++count;
    }
    return count;
}

// An install directory with the wrapper in bin/ and, where given, a stand-in
// for openvpn that the wrapper runs instead of the real one.
// A system user and its group, as the package makes them, for a test's
// life.
struct SystemUser {
    explicit SystemUser(const QString& userName) : name(userName) {
        made = QProcess::execute(QStringLiteral("useradd"),
                                 {QStringLiteral("--system"), QStringLiteral("--user-group"),
                                  QStringLiteral("--no-create-home"), name}) == 0;
    }
    SystemUser(const SystemUser&) = delete;
    SystemUser& operator=(const SystemUser&) = delete;
    ~SystemUser() {
        if (made) QProcess::execute(QStringLiteral("userdel"), {name});
    }
    QString name;
    bool made = false;
};

struct Install {
    explicit Install(const QString& name = QStringLiteral("inst dir")) {
        dir = tmp.path() + u'/' + name;
        QDir().mkpath(dir + QStringLiteral("/bin"));
        QFile::copy(qEnvironmentVariable("CONSOLE_WRAPPER"), wrapper());
        wrappersOfThisRun() << QFileInfo(wrapper()).canonicalFilePath();
    }
    // A test that failed half way leaves nothing running for the next one.
    ~Install() {
        if (running() > 0) run(QStringLiteral("-stop"), 30000);
    }
    QString wrapper() const { return dir + QStringLiteral("/bin/openvpnserv"); }
    QString log() const {
        return QString::fromUtf8(
            platform::decodeAnsi(testing::fileBytes(dir + QStringLiteral("/log/config.log")))
                .toUtf8());
    }
    void fakeOpenvpn(const QByteArray& script) {
        fake = tmp.path() + QStringLiteral("/fake-openvpn");
        testing::writeBytes(fake, "#!/bin/sh\n" + script);
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // config.ovpn from the console's template, and the files it names.
    void writeConfig(bool otp = false, const QStringList& extra = {}) {
        if (!QFile::exists(dir + QStringLiteral("/ca.crt")))
            testing::writeBytes(dir + QStringLiteral("/ca.crt"), "CERT\n");
        if (!QFileInfo::exists(dir + QStringLiteral("/pwd.txt")))
            testing::writeBytes(dir + QStringLiteral("/pwd.txt"), "alice\r\ns3cret\r\n");
        QVERIFY(platform::writeTextLines(
            dir + QStringLiteral("/config.ovpn"),
            extra + *connection::configLines(
                        editions::kEditionA,
                        {QStringLiteral("1194"), QStringLiteral("UDP"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("AES"), otp})));
    }
    // A ca.crt the real openvpn loads: the system's certificates.
    void useRealCertificates() {
        QFile::remove(dir + QStringLiteral("/ca.crt"));
        QFile::copy(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"),
                    dir + QStringLiteral("/ca.crt"));
    }
    int run(const QString& option, int boundMs = 15000) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!fake.isEmpty()) env.insert(QStringLiteral("OPENVPNSERV_OPENVPN"), fake);
        env.insert(QStringLiteral("OPENVPNSERV_UNIT_DIR"), tmp.path());
        if (!systemBus.isEmpty()) env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus);
        if (passwordWait > 0)
            env.insert(QStringLiteral("OPENVPNSERV_PASSWORD_WAIT_SECONDS"),
                       QString::number(passwordWait));
        p.setProcessEnvironment(env);
        if (as.isEmpty())
            p.start(wrapper(), {option});
        else
            p.start(as.constFirst(), as.mid(1) + QStringList{wrapper(), option});
        if (!p.waitForFinished(boundMs)) {
            p.kill();
            return -1;
        }
        standardError = p.readAllStandardError();
        return p.exitCode();
    }
    qint64 enginePid() const {
        return testing::fileBytes(dir + QStringLiteral("/run/openvpn.pid")).trimmed().toLongLong();
    }
    qint64 servicePid() const {
        return testing::fileBytes(dir + QStringLiteral("/run/openvpnserv.pid"))
            .trimmed()
            .toLongLong();
    }
    // Services of this install directory only: others the suite started may
    // still be ending.
    int running() const { return servicesOf({QFileInfo(wrapper()).canonicalFilePath()}); }
    // The engine has replaced its copy of the service with the program given.
    bool engineRuns(const QByteArray& comm) const {
        const qint64 pid = enginePid();
        return pid > 0 && procFile(QString::number(pid), "comm") == comm + '\n';
    }
    QTemporaryDir tmp;
    QString dir;
    QString fake;
    int passwordWait = 0;
    QString systemBus;  // the service's system bus; empty: the machine's
    QStringList as;     // a program that runs the wrapper for another user
    QByteArray standardError;
};

bool gone(qint64 pid) {
    return pid <= 0 || !QFile::exists(QStringLiteral("/proc/%1/cmdline").arg(pid)) ||
           testing::fileBytes(QStringLiteral("/proc/%1/cmdline").arg(pid)).isEmpty();
}

// The console's side of the management interface: one line at a time.
struct Console {
    bool connectTo(const Install& in) {
        const QString path = in.dir + QStringLiteral("/run/management.sock");
        for (int tries = 0; tries < 100; ++tries) {
            socket.connectToServer(path);
            if (socket.waitForConnected(200)) return true;
            QTest::qWait(100);
        }
        return false;
    }
    bool expect(const QByteArray& text, int boundMs = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (!heard.contains(text) && clock.elapsed() < boundMs) {
            socket.waitForReadyRead(100);
            heard += socket.readAll();
        }
        return heard.contains(text);
    }
    void send(const QByteArray& line) {
        socket.write(line + '\n');
        socket.flush();
    }
    QLocalSocket socket;
    QByteArray heard;
};

bool haveOpenvpn() { return QFile::exists(QStringLiteral("/usr/sbin/openvpn")); }

bool logHas(const Install& in, const QString& text, int boundMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    do {
        if (in.log().contains(text)) return true;
        QTest::qWait(50);
    } while (clock.elapsed() < boundMs);
    return false;
}

const QRegularExpression kStamped(
    QStringLiteral("^[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{2} \\d{2}:\\d{2}:\\d{2} \\d{4} "));

}  // namespace

class TestWrapper final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every service a test started has ended by the time it returns.
    void cleanup() { QCOMPARE(servicesOf(wrappersOfThisRun()), 0); }
    void logHasThreeHeaderLinesThenStampedOutput();
    void startFailuresAreLoggedAndLeaveNothing_data();
    void startFailuresAreLoggedAndLeaveNothing();
    void startRefusedWhenItsFilesCannotBeWritten_data();
    void startRefusedWhenItsFilesCannotBeWritten();
    void startReturnsPromptlyAndOnlyOnce();
    void stopEndsServiceAndEngine();
    void stopFindsServiceAndEngineWithoutPidFiles();
    void stalePidFileDoesNotBlockTheNextStart();
    void unitQuotesItsPaths_data();
    void unitQuotesItsPaths();
    void aKilledServiceLeavesNoStrayEngine();
    void runMayBeALinkNobodyElseCanChange_data();
    void runMayBeALinkNobodyElseCanChange();
    void filesOutsideAreRefusedAsRoot_data();
    void filesOutsideAreRefusedAsRoot();
    void dynamicPasswordIsAskedThroughTheSocket();
    void consolesShareWhatTheServiceHolds();
    void unansweredPasswordEndsTheEngine();
    void pushedNameServersWithoutResolverAreLogged();
    void killedEngineComesBackUntilStopped();
    void serversWordsChangeNothing();
    void withoutRootOpenvpnGetsNetworkAdminAlone();
    void openvpnRunsAsItsOwnUser_data();
    void openvpnRunsAsItsOwnUser();
    void aConsoleStaysConnectedAcrossRuns();
    void hookLinesCountOnlyWithTheRunsWord();
    void deviceRefusedAfterTheDropStartsAgainAtOnce_data();
    void deviceRefusedAfterTheDropStartsAgainAtOnce();
    void resumeFromSleepReconnectsOnce();
    void stalePidFileOfAnotherProcessIsLeftAlone();
    void logStaysCurrentWhenMovedOrCut_data();
    void logStaysCurrentWhenMovedOrCut();
};

void TestWrapper::logHasThreeHeaderLinesThenStampedOutput() {
    Install in;
    in.writeConfig();
    // It keeps a copy of what it read: the service removes it once openvpn ends.
    in.fakeOpenvpn(
        "echo \"args: $*\"\ncp \"$4\" \"$4.seen\"\necho 'Options error: something' >&2\n"
        "printf 'no newline at the end'\nexit 1\n");
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(logHas(in, QStringLiteral("退出码 1")));
    const QStringList lines = in.log().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 6);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(lines[i].startsWith(QStringLiteral("openvpnserv: ")), qPrintable(lines[i]));
    for (int i = 3; i < lines.size(); ++i)
        QVERIFY2(kStamped.match(lines[i]).hasMatch(), qPrintable(lines[i]));
    // openvpn starts in run/engine/, reads the file the service wrote there,
    // and connects its management interface to the service's socket there.
    const QString engine = in.dir + QStringLiteral("/run/engine");
    static const QRegularExpression kArgs(QStringLiteral(
        " args: --mute 20 --config config.ovpn --suppress-timestamps "
        "--management management.sock unix --management-client "
        "(--mark 1870033006 )?--script-security 2 --route-up \"(.*)\" -dns --down \"(.*)\" -dns "
        "--setenv OPENVPNSERV_HOOK ([0-9a-f]{32})\r\n"));
    const QRegularExpressionMatch args = kArgs.match(in.log());
    QVERIFY2(args.hasMatch(), qPrintable(in.log()));
    // As root, openvpn marks its link for the leak guard.
    QCOMPARE(!args.captured(1).isEmpty(), geteuid() == 0);
    QCOMPARE(args.captured(2), in.wrapper());
    QCOMPARE(args.captured(3), in.wrapper());
    QVERIFY(QFile::exists(engine + QStringLiteral("/config.ovpn.seen")));
    QVERIFY(!QFile::exists(engine + QStringLiteral("/config.ovpn")));
    const QByteArray written = testing::fileBytes(engine + QStringLiteral("/config.ovpn.seen"));
    QVERIFY2(written.startsWith("port \"1194\"\nproto \"udp\"\nremote \"127.0.0.1\"\n"),
             written.constData());
    QVERIFY(written.contains("<ca>\nCERT\n</ca>\n<auth-user-pass>\nalice\ns3cret\n"));
    QVERIFY(!written.contains("script-security") && !written.contains("status"));
    QVERIFY(
        in.log().contains(QStringLiteral(" Options error: something")));  // its standard error too
    QVERIFY(in.log().contains(QStringLiteral(" no newline at the end")));
    // The day of the month is always two digits.
    QVERIFY(!in.log().contains(
        QRegularExpression(QStringLiteral("\\n[A-Z][a-z]{2} [A-Z][a-z]{2}  \\d"))));
}

void TestWrapper::startFailuresAreLoggedAndLeaveNothing_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("logged");
    QTest::newRow("no config") << "no config"
                               << "找不到配置文件";
    QTest::newRow("no openvpn") << "no openvpn"
                                << "找不到 openvpn 程序";
    QTest::newRow("refused directive")
        << "refused"
        << "配置文件第2行的指令“up”：程序会带着VPN服务的权限运行，"
           "VPN服务不运行配置文件指定的程序，VPN服务拒绝启动。请删除这一行";
    QTest::newRow("no rights") << "no rights"
                               << "没有创建虚拟网卡的权限";
    QTest::newRow("wrong account") << "auth"
                                   << "帐号或密码错误";
    QTest::newRow("cipher refused") << "cipher"
                                    << "加密方式协商失败";
}

void TestWrapper::startFailuresAreLoggedAndLeaveNothing() {
    QFETCH(QString, kind);
    QFETCH(QString, logged);
    Install in;
    if (kind == QStringLiteral("refused"))
        in.writeConfig(false, {QStringLiteral("# an operator's line"),
                               QStringLiteral(" --up \"/bin/sh -c id\"")});
    else if (kind != QStringLiteral("no config"))
        in.writeConfig();
    if (kind == QStringLiteral("no openvpn"))
        in.fake = in.tmp.path() + QStringLiteral("/missing-openvpn");
    else if (kind == QStringLiteral("no rights"))
        in.fakeOpenvpn(
            "echo 'ERROR: Cannot ioctl TUNSETIFF tap: Operation not permitted (errno=1)'\nexit "
            "1\n");
    else if (kind == QStringLiteral("auth"))
        in.fakeOpenvpn(
            "echo 'AUTH: Received control message: AUTH_FAILED'\necho 'SIGTERM[soft,auth-failure] "
            "received, process exiting'\n");
    else if (kind == QStringLiteral("cipher"))
        in.fakeOpenvpn(
            "echo 'AUTH: Received control message: AUTH_FAILED,Data channel cipher negotiation "
            "failed (no shared cipher)'\n");
    else
        in.fakeOpenvpn("touch \"$0.ran\"\nsleep 30\n");
    QElapsedTimer clock;
    clock.start();
    // Without a configuration openvpn may read, or without openvpn, the
    // start itself fails and says why; the other failures come later.
    const bool refused = kind == QStringLiteral("no config") ||
                         kind == QStringLiteral("no openvpn") || kind == QStringLiteral("refused");
    QCOMPARE(in.run(QStringLiteral("-start")), refused ? 1 : 0);
    QVERIFY(clock.elapsed() < 8000);  // the start process ends promptly either way
    QVERIFY2(logHas(in, logged), qPrintable(in.log()));
    // A refusal reaches the operator in the service's own words, as its log
    // has them, not as a start that broke down.
    if (refused) {
        const QByteArray said = in.standardError.trimmed();
        QVERIFY2(said.startsWith("openvpnserv: ") && !said.endsWith("does not start"),
                 said.constData());
        QVERIFY2(in.log().contains(QString::fromUtf8(said.split('\n').first().mid(13))),
                 said.constData());
    }
    if (kind == QStringLiteral("cipher"))
        QVERIFY(!in.log().contains(QStringLiteral("帐号或密码错误")));
    QTRY_COMPARE_WITH_TIMEOUT(in.running(), 0, 5000);
    QVERIFY(!QFile::exists(in.dir + QStringLiteral("/run/openvpnserv.pid")));
    QVERIFY(in.fake.isEmpty() || !QFile::exists(in.fake + QStringLiteral(".ran")));
}

// A service whose pid file or log cannot be written could start an engine
// that nobody finds again: the start is refused, says why, and runs nothing.
void TestWrapper::startRefusedWhenItsFilesCannotBeWritten_data() {
    QTest::addColumn<QString>("blocked");  // made a folder, or a file when it ends in '/'
    QTest::newRow("pid file") << "run/openvpnserv.pid";
    QTest::newRow("log") << "log/config.log";
    QTest::newRow("run folder") << "run/";
}

void TestWrapper::startRefusedWhenItsFilesCannotBeWritten() {
    QFETCH(QString, blocked);
    Install in;
    in.writeConfig();
    in.fakeOpenvpn("touch \"$0.ran\"\nexec sleep 60\n");
    if (blocked.endsWith(u'/'))
        testing::writeBytes(in.dir + u'/' + blocked.chopped(1), "not a folder");
    else
        QVERIFY(QDir().mkpath(in.dir + u'/' + blocked));
    QCOMPARE(in.run(QStringLiteral("-start")), 1);
    const QList<QByteArray> lines = in.standardError.trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith("openvpnserv: ") && lines[0].endsWith("does not start"),
             lines[0].constData());
    QTest::qWait(500);
    QCOMPARE(in.running(), 0);
    QVERIFY(!QFile::exists(in.fake + QStringLiteral(".ran")));
}

void TestWrapper::startReturnsPromptlyAndOnlyOnce() {
    Install in;
    in.writeConfig();
    in.fakeOpenvpn("echo 'Initialization Sequence Completed'\nexec sleep 60\n");
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(logHas(in, QStringLiteral("Initialization Sequence Completed")));
    const qint64 first = in.servicePid();
    QVERIFY(first > 0);
    QCOMPARE(in.run(QStringLiteral("-start")), 0);  // a second start changes nothing
    QCOMPARE(in.servicePid(), first);
    QCOMPARE(in.running(), 1);
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
}

void TestWrapper::stopEndsServiceAndEngine() {
    Install in;
    in.writeConfig();
    // An engine that ignores SIGTERM: the stop is still bounded.
    in.fakeOpenvpn(
        "trap '' TERM\necho 'Initialization Sequence Completed'\nwhile :; do sleep 1; done\n");
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(logHas(in, QStringLiteral("Initialization Sequence Completed")));
    const qint64 engine =
        testing::fileBytes(in.dir + QStringLiteral("/run/openvpn.pid")).trimmed().toLongLong();
    QVERIFY(engine > 0);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(in.run(QStringLiteral("-stop"), 30000), 0);
    QVERIFY(clock.elapsed() < 20000);
    // -stop returns once both are gone.
    QVERIFY(gone(engine));
    QCOMPARE(in.running(), 0);
    // Stopping what is stopped is harmless.
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
}

void TestWrapper::stopFindsServiceAndEngineWithoutPidFiles() {
    Install in;
    in.writeConfig();
    in.fakeOpenvpn("echo 'Initialization Sequence Completed'\nexec sleep 60\n");
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(logHas(in, QStringLiteral("Initialization Sequence Completed")));
    const qint64 service = in.servicePid();
    const qint64 engine = in.enginePid();
    QVERIFY(service > 0 && engine > 0);
    QVERIFY(QFile::remove(in.dir + QStringLiteral("/run/openvpnserv.pid")));
    QVERIFY(QFile::remove(in.dir + QStringLiteral("/run/openvpn.pid")));
    // Another install's service is not this wrapper's business.
    Install other;
    other.writeConfig();
    other.fakeOpenvpn("exec sleep 60\n");
    QCOMPARE(other.run(QStringLiteral("-start")), 0);
    // -start returns once the service runs; its engine follows.
    QTRY_VERIFY_WITH_TIMEOUT(other.engineRuns("sleep"), 10000);
    QCOMPARE(in.running() + other.running(), 2);

    QCOMPARE(in.run(QStringLiteral("-stop"), 30000), 0);
    QVERIFY(gone(service) && gone(engine));
    QVERIFY(!gone(other.servicePid()) && !gone(other.enginePid()));
    QCOMPARE(other.run(QStringLiteral("-stop")), 0);
}

void TestWrapper::stalePidFileDoesNotBlockTheNextStart() {
    Install in;
    in.writeConfig();
    in.fakeOpenvpn("echo 'Initialization Sequence Completed'\nexec sleep 60\n");
    QDir().mkpath(in.dir + QStringLiteral("/run"));
    // The pid of a process that is not the service (this test's parent).
    testing::writeBytes(in.dir + QStringLiteral("/run/openvpnserv.pid"),
                        QByteArray::number(qint64(getppid())));
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(logHas(in, QStringLiteral("Initialization Sequence Completed")));
    QVERIFY(in.servicePid() != getppid());
    QCOMPARE(in.run(QStringLiteral("-remove")), 0);
    QCOMPARE(in.running(), 0);
}

// systemd splits ExecStart= at blanks and reads '%' as a specifier; a
// program's name cannot hold '"' or '\\' at all.
void TestWrapper::unitQuotesItsPaths_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("installs");
    QTest::newRow("blank, percent, dollar") << QStringLiteral("a 100% $HOME %n dir") << true;
    QTest::newRow("quote") << QStringLiteral("a \"q\" dir") << false;
    QTest::newRow("backslash") << QStringLiteral("a \\ dir") << false;
    QTest::newRow("line break") << QStringLiteral("a\ndir") << false;
}

void TestWrapper::unitQuotesItsPaths() {
    QFETCH(QString, name);
    QFETCH(bool, installs);
    Install in(name);
    const QString file = in.tmp.path() + QStringLiteral("/openvpnservice.service");
    if (!installs) {
        QCOMPARE(in.run(QStringLiteral("-install")), 1);
        QVERIFY(in.standardError.startsWith("openvpnserv: a service unit cannot name"));
        QVERIFY(!QFile::exists(file));
        return;
    }
    QCOMPARE(in.run(QStringLiteral("-install")), 0);
    const QByteArray unit = testing::fileBytes(file);
    const QByteArray dir = in.dir.toUtf8().replace("%", "%%");
    const QByteArray program = '"' + dir + "/bin/openvpnserv\"";
    QVERIFY2(unit.contains("\nExecStart=" + program + " -start\n"), unit.constData());
    QVERIFY2(unit.contains("\nExecStop=" + program + " -stop\n"), unit.constData());
    QVERIFY2(unit.contains("\nWorkingDirectory=" + dir + "\n"), unit.constData());
    QVERIFY2(unit.contains("\nPIDFile=" + dir + "/run/openvpnserv.pid\n"), unit.constData());
    // systemd's own reading: it finds the program, so it read the path back.
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (!analyze.isEmpty()) {
        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(analyze, {QStringLiteral("verify"), file});
        QVERIFY(verify.waitForFinished(30000));
        const QByteArray said = verify.readAll();
        QVERIFY2(verify.exitCode() == 0 && !said.contains("openvpnservice.service"),
                 said.constData());
    }
    QCOMPARE(in.run(QStringLiteral("-remove")), 0);
    QVERIFY(!QFile::exists(file));
}

void TestWrapper::aKilledServiceLeavesNoStrayEngine() {
    Install in;
    in.writeConfig();
    in.fakeOpenvpn("echo 'Initialization Sequence Completed'\nexec sleep 60\n");
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(logHas(in, QStringLiteral("Initialization Sequence Completed")));
    const qint64 engine =
        testing::fileBytes(in.dir + QStringLiteral("/run/openvpn.pid")).trimmed().toLongLong();
    ::kill(pid_t(in.servicePid()), SIGKILL);
    // The engine goes with its service, and the next start runs a fresh one.
    QTRY_VERIFY_WITH_TIMEOUT(
        !QFile::exists(QStringLiteral("/proc/%1/cmdline").arg(engine)) ||
            testing::fileBytes(QStringLiteral("/proc/%1/cmdline").arg(engine)).isEmpty(),
        5000);
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(in.running(), 1, 10000);
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
}

// The package links /opt/<d>/run to /run/<d>. A link is followed only where
// nobody but the service's user could have made it or can redirect it.
void TestWrapper::runMayBeALinkNobodyElseCanChange_data() {
    QTest::addColumn<int>("holderMode");  // the install directory's
    QTest::addColumn<int>("targetMode");
    QTest::addColumn<bool>("targetIsRoots");
    QTest::addColumn<bool>("starts");
    QTest::newRow("root's 0750 folder") << 0755 << 0750 << true << true;
    QTest::newRow("root's 0700 folder") << 0755 << 0700 << true << true;
    QTest::newRow("group may write the folder") << 0755 << 0770 << true << false;
    QTest::newRow("anyone may write the folder") << 0755 << 0777 << true << false;
    QTest::newRow("another user's folder") << 0755 << 0750 << false << false;
    QTest::newRow("anyone may replace the link") << 0777 << 0750 << true << false;
}

void TestWrapper::runMayBeALinkNobodyElseCanChange() {
    if (geteuid() != 0) QSKIP("needs root to give folders away");
    QFETCH(int, holderMode);
    QFETCH(int, targetMode);
    QFETCH(bool, targetIsRoots);
    QFETCH(bool, starts);
    Install in;
    in.writeConfig();
    in.fakeOpenvpn("touch \"$0.ran\"\necho 'Initialization Sequence Completed'\nexec sleep 60\n");
    const QString target = in.tmp.path() + QStringLiteral("/elsewhere/run");
    QVERIFY(QDir().mkpath(target));
    const QByteArray native = QFile::encodeName(target);
    QCOMPARE(::chmod(native.constData(), mode_t(targetMode)), 0);
    if (!targetIsRoots) QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
    QVERIFY(QFile::link(target, in.dir + QStringLiteral("/run")));
    QCOMPARE(::chmod(QFile::encodeName(in.dir).constData(), mode_t(holderMode)), 0);
    if (!starts) {
        QCOMPARE(in.run(QStringLiteral("-start")), 1);
        QVERIFY2(in.standardError.contains(QFile::encodeName(in.dir + QStringLiteral("/run"))),
                 in.standardError.constData());
        QCOMPARE(in.running(), 0);
        QVERIFY(!QFile::exists(in.fake + QStringLiteral(".ran")));
        QVERIFY(QDir(target).isEmpty());
        return;
    }
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY2(logHas(in, QStringLiteral("Initialization Sequence Completed")), qPrintable(in.log()));
    QVERIFY(QFile::exists(target + QStringLiteral("/openvpnserv.pid")));
    QVERIFY(QFileInfo(in.dir + QStringLiteral("/run")).isSymLink());  // the link stays
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
    QCOMPARE(in.running(), 0);
}

// Root's openvpn reads no file of the operator's: the service reads each one
// once, below the folder that holds config.ovpn (the install directory, or
// the package's state folder /var/lib/<d> that root's link leads to), with
// no link followed, and copies it in.
void TestWrapper::filesOutsideAreRefusedAsRoot_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("logged");  // empty: the engine runs
    QTest::newRow("ca.crt links outside") << "ca link"
                                          << "指令“ca”：所指的文件“ca.crt”无法读取：是链接";
    QTest::newRow("pwd.txt is a FIFO") << "pwd fifo"
                                       << "所指的文件“pwd.txt”无法读取：不是普通文件";
    QTest::newRow("config.ovpn links outside") << "config link"
                                               << "无法读取配置文件";
    QTest::newRow("config names a file outside")
        << "ca outside"
        << "配置文件第1行的指令“ca”：所指的文件“/etc/ssl/certs/ca-certificates.crt”不在";
    QTest::newRow("config climbs out of the install directory")
        << "cert above"
        << "配置文件第1行的指令“cert”：参数不符合要求";
    QTest::newRow("config names a folder as key") << "key folder"
                                                  << "所指的文件“log”无法读取：不是普通文件";
    QTest::newRow("files in the state folder") << "state"
                                               << "";
    QTest::newRow("files in a subfolder") << "subfolder"
                                          << "";
}

void TestWrapper::filesOutsideAreRefusedAsRoot() {
    if (geteuid() != 0) QSKIP("the check applies to a service that runs as root");
    QFETCH(QString, setup);
    QFETCH(QString, logged);
    // The deliverable's name is the install directory's; its state folder is
    // made for this test only.
    Install in(QStringLiteral("wrapper-test-%1").arg(getpid()));
    const QString state = QStringLiteral("/var/lib/wrapper-test-%1").arg(getpid());
    QVERIFY(QDir().mkpath(state));
    const auto removeState = qScopeGuard([&] { QDir(state).removeRecursively(); });
    in.fakeOpenvpn("touch \"$0.ran\"\necho 'Initialization Sequence Completed'\nexec sleep 60\n");
    const QString outside = in.tmp.path() + QStringLiteral("/outside");
    testing::writeBytes(outside, "secret\n");
    QStringList extra;
    if (setup == QStringLiteral("ca link")) {
        QVERIFY(QFile::link(outside, in.dir + QStringLiteral("/ca.crt")));
    } else if (setup == QStringLiteral("pwd fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(in.dir + QStringLiteral("/pwd.txt")).constData(), 0600),
                 0);
    } else if (setup == QStringLiteral("ca outside")) {
        extra << QStringLiteral("ca /etc/ssl/certs/ca-certificates.crt");
    } else if (setup == QStringLiteral("cert above")) {
        extra << QStringLiteral("cert ../outside");
    } else if (setup == QStringLiteral("key folder")) {
        extra << QStringLiteral("key log");
    } else if (setup == QStringLiteral("subfolder")) {
        QVERIFY(QDir().mkpath(in.dir + QStringLiteral("/keys")));
        testing::writeBytes(in.dir + QStringLiteral("/keys/ca.crt"), "x\n");
        extra << QStringLiteral("ca 'keys/ca.crt'");
    }
    in.writeConfig(false, extra);
    if (setup == QStringLiteral("config link") || setup == QStringLiteral("state")) {
        const QString moved = setup == QStringLiteral("state")
                                  ? state + QStringLiteral("/config.ovpn")
                                  : outside + QStringLiteral(".ovpn");
        QVERIFY(QFile::rename(in.dir + QStringLiteral("/config.ovpn"), moved));
        QVERIFY(QFile::link(moved, in.dir + QStringLiteral("/config.ovpn")));
    }
    if (setup == QStringLiteral("state")) {
        testing::writeBytes(state + QStringLiteral("/ca.crt"), "x\n");
        testing::writeBytes(state + QStringLiteral("/pwd.txt"), "alice\ns3cret\n");
        QFile::remove(in.dir + QStringLiteral("/ca.crt"));
        QVERIFY(QFile::link(state + QStringLiteral("/ca.crt"), in.dir + QStringLiteral("/ca.crt")));
    }
    // A refused configuration fails the start itself.
    QCOMPARE(in.run(QStringLiteral("-start")), logged.isEmpty() ? 0 : 1);
    if (logged.isEmpty()) {
        QVERIFY2(logHas(in, QStringLiteral("Initialization Sequence Completed")),
                 qPrintable(in.log()));
        QCOMPARE(in.run(QStringLiteral("-stop")), 0);
        return;
    }
    QVERIFY2(logHas(in, logged), qPrintable(in.log()));
    QVERIFY(in.log().contains(QStringLiteral("VPN服务拒绝启动")) ||
            in.log().contains(QStringLiteral("VPN未启动")));
    QVERIFY(!in.log().contains(QStringLiteral("secret")));
    QTRY_COMPARE_WITH_TIMEOUT(in.running(), 0, 10000);
    QVERIFY(!QFile::exists(in.fake + QStringLiteral(".ran")));
}

// The console answers a dynamic password on the management socket, quoted as
// in openvpn's configuration files; the answered engine outlives the bound.
void TestWrapper::dynamicPasswordIsAskedThroughTheSocket() {
    if (!haveOpenvpn()) QSKIP("openvpn is not installed");
    Install in;
    in.writeConfig(true);
    in.useRealCertificates();
    in.passwordWait = 6;
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    Console console;
    QVERIFY(console.connectTo(in));
    QVERIFY2(console.expect(">PASSWORD:Need 'Auth' username/password"), console.heard);
    console.send("username \"Auth\" alice");
    console.send("password \"Auth\" \"s3\\\"cr\\\\et\"");
    QVERIFY2(console.expect("SUCCESS: 'Auth' password entered"), console.heard);
    struct stat run {};
    QCOMPARE(::stat(QFile::encodeName(in.dir + QStringLiteral("/run")).constData(), &run), 0);
    QCOMPARE(run.st_mode & 07777, mode_t(0700));
    QTest::qWait(8000);  // past the bound
    QVERIFY2(!gone(in.enginePid()), qPrintable(in.log()));
    QVERIFY(!in.log().contains(QStringLiteral("超时")));
    console.socket.disconnectFromServer();
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
    QVERIFY(!QFile::exists(in.dir + QStringLiteral("/run/management.sock")));
}

// The service holds openvpn's management connection, in a folder nobody
// else enters, and serves every console on its own socket: each hears
// openvpn's greeting and the open request, and what a console may not send
// never reaches root's openvpn. A console that stops reading is let go.
void TestWrapper::consolesShareWhatTheServiceHolds() {
    if (!haveOpenvpn()) QSKIP("openvpn is not installed");
    Install in;
    in.writeConfig(true);
    in.useRealCertificates();
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    Console first;
    Console second;
    QVERIFY(first.connectTo(in));
    QVERIFY2(first.expect(">PASSWORD:Need 'Auth' username/password"), first.heard);
    QVERIFY(second.connectTo(in));
    QVERIFY2(second.expect(">PASSWORD:Need 'Auth' username/password"), second.heard);
    QVERIFY(second.heard.startsWith(">INFO:OpenVPN Management Interface"));
    // The console's peer is the service; openvpn's own socket is in engine/.
    ucred peer{};
    socklen_t size = sizeof peer;
    QCOMPARE(getsockopt(static_cast<int>(first.socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                        &peer, &size),
             0);
    QVERIFY(peer.pid != in.enginePid());
    QVERIFY(QFileInfo(in.dir + QStringLiteral("/run/engine/management.sock")).exists());

    const QByteArray refusal = "ERROR: unknown command, enter 'help' for more options";
    for (const QByteArray& command :
         {QByteArray("verb 9"), QByteArray("mute 0"), QByteArray("test 5000000"),
          QByteArray("signal SIGTERM"), QByteArray("log on all"), QByteArray("client-kill 0")}) {
        second.heard.clear();
        second.send(command);
        QVERIFY2(second.expect(refusal), command.constData());
        QVERIFY2(!second.heard.contains("SUCCESS"), second.heard.constData());
    }
    // Somebody who reaches openvpn's own socket is not taken for openvpn.
    QLocalSocket impostor;
    impostor.connectToServer(in.dir + QStringLiteral("/run/engine/management.sock"));
    if (impostor.waitForConnected(2000)) {
        impostor.write(">PASSWORD:Need 'Auth' password\n");
        impostor.flush();
        QTRY_COMPARE_WITH_TIMEOUT(impostor.state(), QLocalSocket::UnconnectedState, 5000);
    }

    // One console answers; both follow openvpn on.
    first.send("state on");
    second.send("state on");
    first.send("username \"Auth\" \"alice\"");
    first.send("password \"Auth\" \"s3cret\"");
    QVERIFY2(first.expect("SUCCESS: 'Auth' password entered"), first.heard);
    QVERIFY2(first.expect(",WAIT,"), first.heard);
    QVERIFY2(second.expect(",WAIT,"), second.heard);
    QVERIFY(!second.heard.contains("SUCCESS: 'Auth' password entered"));
    QVERIFY(!second.heard.contains(">PASSWORD:Need 'Auth' password\n"));

    // A console that sends and never reads: its answers pile up until it
    // is dropped, and the others are served on.
    QLocalSocket deaf;
    deaf.connectToServer(in.dir + QStringLiteral("/run/management.sock"));
    QVERIFY(deaf.waitForConnected(2000));
    const QByteArray burst = QByteArray("verb 9\n").repeated(20000);
    QElapsedTimer clock;
    clock.start();
    while (deaf.state() == QLocalSocket::ConnectedState && clock.elapsed() < 20000) {
        deaf.write(burst);
        deaf.waitForBytesWritten(200);
        QTest::qWait(10);  // the service's turn; this socket's answers stay unread
    }
    QCOMPARE(deaf.state(), QLocalSocket::UnconnectedState);
    second.heard.clear();
    second.send("state");
    QVERIFY2(second.expect("\nEND"), second.heard);
    QVERIFY(!gone(in.enginePid()));
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
}

void TestWrapper::unansweredPasswordEndsTheEngine() {
    if (!haveOpenvpn()) QSKIP("openvpn is not installed");
    Install in;
    in.writeConfig(true);
    in.useRealCertificates();
    // A socket left behind by an engine that was killed does not stand in the way.
    QDir().mkpath(in.dir + QStringLiteral("/run"));
    testing::writeBytes(in.dir + QStringLiteral("/run/management.sock"), "stale");
    in.passwordWait = 2;
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY2(
        logHas(in, QStringLiteral("等待动态口令超时（2秒内没有控制台应答），VPN服务结束。"), 15000),
        qPrintable(in.log()));
    QTRY_COMPARE_WITH_TIMEOUT(in.running(), 0, 10000);
}

// openvpn runs the wrapper's own hook after the tunnel is up, with the
// server's options in its environment, and again after the tunnel is down.
void TestWrapper::pushedNameServersWithoutResolverAreLogged() {
    for (const char* tool :
         {"/usr/sbin/resolvconf", "/sbin/resolvconf", "/run/systemd/resolve/io.systemd.Resolve"})
        if (QFile::exists(QString::fromLatin1(tool)))
            QSKIP(qPrintable(QStringLiteral("%1 is here: the hook would change this machine's "
                                            "name resolution")
                                 .arg(QString::fromLatin1(tool))));
    // The service applies name servers only to the tun or tap device its
    // openvpn opened: a real one, made here.
    if (geteuid() != 0) QSKIP("making a tap device needs root");
    const testing::TapDevice tap(QStringLiteral("ovtd"));
    QVERIFY(tap.made());
    const QString& device = tap.name();
    Install in;
    in.writeConfig();
    in.fakeOpenvpn(
        "while [ $# -gt 0 ]; do\n"
        "  [ \"$1\" = --route-up ] && up=$2; [ \"$1\" = --down ] && down=$2\n"
        "  [ \"$1\" = --setenv ] && export \"$2=$3\"; shift\n"
        "done\n"
        "echo \"TUN/TAP device $DEVICE opened\"\n"
        "export dev=$DEVICE foreign_option_1='dhcp-option DNS 10.214.0.53'\n"
        "export foreign_option_2='dhcp-option DOMAIN lab.example'\n"
        "export foreign_option_3='dhcp-option DOMAIN bad..example'\n"
        "script_type=route-up; export script_type; eval \"$up\"\n"
        "echo 'Initialization Sequence Completed'\n"
        "trap 'script_type=down; eval \"$down $DEVICE 1500\"; exit 0' TERM\n"
        "while :; do sleep 0.1; done\n");
    testing::writeBytes(in.fake, testing::fileBytes(in.fake).replace("$DEVICE", device.toLatin1()));
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(logHas(in, QStringLiteral("VPN连接成功")));
    const QString log = in.log();
    QVERIFY2(log.contains(QStringLiteral(
                 " 服务器推送的DNS设置“dhcp-option DOMAIN bad..example”无效，已忽略。\r\n")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral(
                 " 未能应用服务器推送的DNS设置（服务器 10.214.0.53；搜索域 lab.example）："
                 "本机既没有运行 systemd-resolved，也没有安装 resolvconf，"
                 "域名解析仍使用本机原有的设置。\r\n")),
             qPrintable(log));
    // The hook's line comes before the connection's, and the engine runs on.
    QVERIFY(log.indexOf(QStringLiteral("未能应用")) < log.indexOf(QStringLiteral("VPN连接成功")));
    QVERIFY(in.engineRuns("fake-openvpn"));
    QVERIFY(!QFile::exists(in.dir + QStringLiteral("/run/dns.txt")));
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
    QVERIFY(logHas(in, QStringLiteral("VPN服务已停止")));
}

// The consoles' socket is the service's for its whole life: a console
// connected while one openvpn runs stays connected through its end, hears
// how long the service waits and why, is answered for `state` meanwhile, and
// is still there for the next openvpn.
void TestWrapper::aConsoleStaysConnectedAcrossRuns() {
    Install in;
    in.writeConfig();
    in.fakeOpenvpn(
        "n=$(cat \"$0.count\" 2>/dev/null || echo 0)\necho $((n + 1)) > \"$0.count\"\n"
        "echo 'Initialization Sequence Completed'\n"
        "[ \"$n\" -lt 1 ] && { sleep 1; kill -KILL $$; }\nexec sleep 60\n");
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QLocalSocket console;
    console.connectToServer(in.dir + QStringLiteral("/run/management.sock"));
    QVERIFY(console.waitForConnected(3000));
    QByteArray heard;
    const auto hear = [&](const QByteArray& what, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!heard.contains(what) && clock.elapsed() < ms) {
            console.waitForReadyRead(100);
            heard += console.readAll();
        }
        return heard.contains(what);
    };
    QVERIFY2(hear(">SERVICE:WAITING,1,openvpn 被信号 9 意外终止", 10000), heard.constData());
    console.write("state\n");
    QVERIFY2(hear(",RECONNECTING,openvpn 被信号 9 意外终止", 3000), heard.constData());
    QVERIFY2(hear("\r\nEND\r\n", 3000) || hear("\nEND\n", 100), heard.constData());
    QTRY_COMPARE_WITH_TIMEOUT(testing::fileBytes(in.fake + QStringLiteral(".count")).trimmed(),
                              QByteArray("2"), 10000);
    QCOMPARE(console.state(), QLocalSocket::ConnectedState);
    // The next openvpn has not connected to the service's socket: the
    // console's command is refused by the service, on the same connection.
    console.write("state\n");
    QVERIFY2(hear("ERROR: unknown command", 3000), heard.constData());
    QCOMPARE(console.state(), QLocalSocket::ConnectedState);
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
}

// An engine killed from outside is started again, after 1 s, then 2 s; the
// operator's stop is never undone.
void TestWrapper::killedEngineComesBackUntilStopped() {
    Install in;
    in.writeConfig();
    in.fakeOpenvpn(
        "n=$(cat \"$0.count\" 2>/dev/null || echo 0)\necho $((n + 1)) > \"$0.count\"\n"
        "echo 'Initialization Sequence Completed'\n"
        "[ \"$n\" -lt 2 ] && kill -KILL $$\nexec sleep 60\n");
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY2(logHas(in, QStringLiteral("openvpn 被信号 9 意外终止，1秒后重新连接。"), 10000),
             qPrintable(in.log()));
    QVERIFY2(logHas(in, QStringLiteral("openvpn 被信号 9 意外终止，2秒后重新连接。"), 10000),
             qPrintable(in.log()));
    QTRY_COMPARE_WITH_TIMEOUT(testing::fileBytes(in.fake + QStringLiteral(".count")).trimmed(),
                              QByteArray("3"), 15000);
    QVERIFY(in.log().contains(QStringLiteral("正在重新连接...")));
    QCOMPARE(in.running(), 1);
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
    QTest::qWait(1500);
    QCOMPARE(in.running(), 0);
    QCOMPARE(testing::fileBytes(in.fake + QStringLiteral(".count")).trimmed(), QByteArray("3"));
}

// openvpn prints a server's control message inside its own line, as the
// lab's server made it with client-kill and a crafted message: nothing of it
// counts. One real connection is one "connected" line; a refusal named in a
// message does not stop the restarts of an openvpn that failed after it had
// connected.
void TestWrapper::serversWordsChangeNothing() {
    Install in;
    in.writeConfig();
    in.fakeOpenvpn(
        "n=$(cat \"$0.count\" 2>/dev/null || echo 0)\necho $((n + 1)) > \"$0.count\"\n"
        "echo 'Initialization Sequence Completed'\n"
        "for m in 'XX TUN/TAP device rt2-c opened' "
        "'[AF_INET]192.0.2.77:1 Initialization Sequence Completed' 'AUTH_FAILED' "
        "'AUTH: Received control message: AUTH_FAILED' 'SIGUSR1[soft,x]'; do\n"
        "  echo \"WARNING: Received unknown control message: $m\"\ndone\n"
        "[ \"$n\" -lt 1 ] && exit 1\nexec sleep 60\n");
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY2(logHas(in, QStringLiteral("openvpn 意外退出（退出码 1），1秒后重新连接。"), 10000),
             qPrintable(in.log()));
    QTRY_COMPARE_WITH_TIMEOUT(testing::fileBytes(in.fake + QStringLiteral(".count")).trimmed(),
                              QByteArray("2"), 10000);
    // Both runs' messages are in: the second run's have been read too.
    QTRY_COMPARE_WITH_TIMEOUT(in.log().count(QStringLiteral("SIGUSR1[soft,x]")), 2, 5000);
    QCOMPARE(in.log().count(QStringLiteral("VPN连接成功。")), 2);
    QVERIFY2(!in.log().contains(QStringLiteral("服务器拒绝登录")), qPrintable(in.log()));
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
}

// The package's unit runs the service as its own user, with CAP_NET_ADMIN
// and CAP_DAC_READ_SEARCH as ambient capabilities (here setpriv stands in
// for systemd). openvpn, and whatever it runs, gets CAP_NET_ADMIN alone and
// keeps its device and keys across a reconnection.
void TestWrapper::withoutRootOpenvpnGetsNetworkAdminAlone() {
    if (geteuid() != 0) QSKIP("only root can start the service as another user");
    Install in;
    in.writeConfig();
    in.fakeOpenvpn(
        "echo \"args: $*\"\ngrep -E '^(Uid|Cap(Prm|Eff|Amb)):' /proc/self/status\n"
        "echo 'Initialization Sequence Completed'\nexec sleep 60\n");
    const QString caps = QStringLiteral("+net_admin,+dac_read_search");
    in.as = {QStringLiteral("setpriv"),
             QStringLiteral("--reuid=nobody"),
             QStringLiteral("--regid=nogroup"),
             QStringLiteral("--clear-groups"),
             QStringLiteral("--inh-caps=") + caps,
             QStringLiteral("--ambient-caps=") + caps,
             QStringLiteral("--")};
    QVERIFY(QFile::setPermissions(
        in.tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther));
    QVERIFY(QDir().mkpath(in.dir + QStringLiteral("/log")));
    testing::writeBytes(in.dir + QStringLiteral("/log/config.log"), {});
    QCOMPARE(QProcess::execute(
                 QStringLiteral("chown"),
                 {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), in.dir, in.fake}),
             0);
    // What the operator saved stays theirs: the service reads it with its own
    // right. An empty log that a root engine left goes.
    for (const char* file : {"/config.ovpn", "/pwd.txt", "/log/config.log"}) {
        QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                                   {QStringLiteral("root:root"), in.dir + QLatin1String(file)}),
                 0);
        QVERIFY(QFile::setPermissions(in.dir + QLatin1String(file),
                                      QFile::ReadOwner | QFile::WriteOwner));
    }
    QVERIFY2(in.run(QStringLiteral("-start")) == 0, in.standardError.constData());
    QVERIFY2(logHas(in, QStringLiteral("VPN连接成功"), 5000), qPrintable(in.log()));
    const QString log = in.log();
    const QString service =
        QString::fromLatin1(procFile(QString::number(in.servicePid()), "status"));
    QVERIFY2(service.contains(QStringLiteral("CapEff:\t0000000000001004")), qPrintable(service));
    for (const char* line : {"CapPrm:\t0000000000001000", "CapEff:\t0000000000001000",
                             "CapAmb:\t0000000000001000", "Uid:\t65534\t65534\t65534\t65534"})
        QVERIFY2(log.contains(QLatin1String(line)), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral(" --persist-tun --persist-key ")), qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("--user")));
    QVERIFY(log.contains(QStringLiteral("VPN服务以系统用户 nobody 的身份运行")));
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(in.running(), 0, 5000);
}

// Where the package made openvpn's own user, openvpn runs as it from the
// start, with CAP_NET_ADMIN alone: it reads what the service wrote for it in
// engine/ through that folder's group, and reaches nothing above it.
void TestWrapper::openvpnRunsAsItsOwnUser_data() {
    QTest::addColumn<bool>("serviceAsRoot");
    QTest::newRow("the service as root") << true;
    QTest::newRow("the service as its own user, as the package runs it") << false;
}

void TestWrapper::openvpnRunsAsItsOwnUser() {
    QFETCH(bool, serviceAsRoot);
    if (geteuid() != 0) QSKIP("making a system user needs root");
    const QString name = QStringLiteral("ovu%1").arg(QCoreApplication::applicationPid());
    const QString user = name + QStringLiteral("-tunnel");
    const SystemUser made(user);
    QVERIFY(made.made);
    Install in(name);
    in.writeConfig();
    in.fakeOpenvpn(
        "grep -E '^(Uid|Gid|Groups|Cap(Prm|Eff|Amb)):' /proc/self/status\n"
        "cat config.ovpn >/dev/null && echo 'config: read'\nls .. >/dev/null 2>&1 || echo 'above: "
        "refused'\n"
        "echo 'Initialization Sequence Completed'\nexec sleep 60\n");
    QVERIFY(QFile::setPermissions(in.fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(
        in.tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther));
    if (!serviceAsRoot) {
        // As the package has it: the service's user with its four
        // capabilities, engine/ made by tmpfiles.d with openvpn's group.
        const QString caps = QStringLiteral("+net_admin,+dac_read_search,+setuid,+setgid");
        in.as = {QStringLiteral("setpriv"),
                 QStringLiteral("--reuid=nobody"),
                 QStringLiteral("--regid=nogroup"),
                 QStringLiteral("--clear-groups"),
                 QStringLiteral("--inh-caps=") + caps,
                 QStringLiteral("--ambient-caps=") + caps,
                 QStringLiteral("--")};
        QVERIFY(QDir().mkpath(in.dir + QStringLiteral("/run/engine")));
        QVERIFY(QDir().mkpath(in.dir + QStringLiteral("/log")));
        QCOMPARE(
            QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), in.dir}),
            0);
        QCOMPARE(QProcess::execute(QStringLiteral("chgrp"),
                                   {user, in.dir + QStringLiteral("/run/engine")}),
                 0);
        QCOMPARE(
            chmod(QFile::encodeName(in.dir + QStringLiteral("/run/engine")).constData(), 02750), 0);
    }
    QVERIFY2(in.run(QStringLiteral("-start")) == 0, in.standardError.constData());
    QVERIFY2(logHas(in, QStringLiteral("VPN连接成功"), 5000), qPrintable(in.log()));
    const QString log = in.log();
    const uid_t uid = getpwnam(user.toLatin1().constData())->pw_uid;
    for (const QString& line :
         {QStringLiteral("Uid:\t%1\t%1\t%1\t%1").arg(uid),
          QStringLiteral("CapPrm:\t0000000000001000"), QStringLiteral("CapEff:\t0000000000001000"),
          QStringLiteral("CapAmb:\t0000000000001000"), QStringLiteral("config: read"),
          QStringLiteral("above: refused"),
          QStringLiteral("openvpn 以系统用户 %1 的身份运行").arg(user)})
        QVERIFY2(log.contains(line), qPrintable(line + u'\n' + log));
    static const QRegularExpression kNoGroup(QStringLiteral("Groups:\t *\r\n"));
    QVERIFY2(kNoGroup.match(log).hasMatch(), qPrintable(log));
    // The service can become that user and nobody else.
    QVERIFY2(!log.contains(QStringLiteral("无法限制")), qPrintable(log));
    struct stat folder {};
    QCOMPARE(stat(QFile::encodeName(in.dir + QStringLiteral("/run/engine")).constData(), &folder),
             0);
    QCOMPARE(folder.st_gid, getgrnam(user.toLatin1().constData())->gr_gid);
    QCOMPARE(folder.st_mode & 07777, mode_t{02750});
    // The service ends openvpn, another user's process, on a stop.
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(in.running(), 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(
        QProcess::execute(QStringLiteral("pgrep"), {QStringLiteral("-u"), user}), 1, 5000);
    QVERIFY2(!in.log().contains(QStringLiteral("强制")), qPrintable(in.log()));
}

// openvpn's hook hands the service the name servers in a line marked with
// the word this run of openvpn was given: a line without it is only text of
// the log, and a device that is not the one openvpn opened is not touched.
void TestWrapper::hookLinesCountOnlyWithTheRunsWord() {
    Install in;
    in.writeConfig();
    in.fakeOpenvpn(
        "word=$(echo \"$*\" | sed -n 's/.*--setenv OPENVPNSERV_HOOK \\([0-9a-f]*\\).*/\\1/p')\n"
        "echo 'TUN/TAP device tun7 opened'\n"
        "echo \"OPENVPNSERV-HOOK 0123456789abcdef0123456789abcdef route-up dev=bG8=\"\n"
        "echo \"OPENVPNSERV-HOOK $word route-up dev=bG8=\"\n"
        "echo 'Initialization Sequence Completed'\nexec sleep 60\n");
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY2(logHas(in, QStringLiteral("VPN连接成功"), 5000), qPrintable(in.log()));
    const QString log = in.log();
    QCOMPARE(log.count(QStringLiteral("OPENVPNSERV-HOOK")), 1);
    QVERIFY2(log.contains(QStringLiteral("OPENVPNSERV-HOOK 0123456789abcdef0123456789abcdef")),
             qPrintable(log));
    QVERIFY2(log.contains(
                 QStringLiteral("openvpn 的DNS设置所指的网卡“lo”不是它打开的虚拟网卡，已忽略。")),
             qPrintable(log));
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
}

// Where the package made the engine's own user, openvpn gives root up for it
// once connected; refused its device on a later reconnection it ends, and is
// started again at once, with no problem row. Without that user openvpn
// keeps root, and the same refusal is a right the service lacks.
void TestWrapper::deviceRefusedAfterTheDropStartsAgainAtOnce_data() {
    QTest::addColumn<bool>("engineUser");
    QTest::newRow("openvpn gives root up") << true;
    QTest::newRow("openvpn keeps root") << false;
}

void TestWrapper::deviceRefusedAfterTheDropStartsAgainAtOnce() {
    QFETCH(bool, engineUser);
    if (geteuid() != 0) QSKIP("openvpn gives root up only where the service runs as root");
    const QString name = QStringLiteral("ovt%1").arg(QCoreApplication::applicationPid());
    const QString user = name + QStringLiteral("-openvpn");
    const std::optional<SystemUser> made =
        engineUser ? std::make_optional<SystemUser>(user) : std::nullopt;
    QVERIFY(!made || made->made);
    Install in(name);
    in.writeConfig();
    in.fakeOpenvpn(
        "echo \"args: $*\"\nn=$(cat \"$0.count\" 2>/dev/null || echo 0)\n"
        "echo $((n + 1)) > \"$0.count\"\necho 'Initialization Sequence Completed'\n"
        "[ \"$n\" -eq 0 ] || exec sleep 60\n"
        "echo 'ERROR: Cannot open TUN/TAP dev /dev/net/tun: Permission denied (errno=13)'\n"
        "echo 'Exiting due to fatal error'\nexit 1\n");
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(testing::fileBytes(in.fake + QStringLiteral(".count")).trimmed(),
                              QByteArray("2"), 10000);
    QVERIFY(logHas(in, QStringLiteral("VPN连接成功"), 5000));
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
    const QString log = in.log();
    const QString dropping =
        QStringLiteral(" --user %1 --group %1 --persist-tun --persist-key ").arg(user);
    QCOMPARE(log.count(dropping), engineUser ? 2 : 0);
    QCOMPARE(log.contains(QStringLiteral("openvpn 连接成功后将以系统用户 %1 的身份运行").arg(user)),
             engineUser);
    QCOMPARE(log.contains(QStringLiteral("服务器推送的设置改变，重新启动 openvpn...")), engineUser);
    QCOMPARE(log.contains(QStringLiteral("没有创建虚拟网卡的权限")), !engineUser);
    QCOMPARE(log.contains(QStringLiteral("openvpn 意外退出（退出码 1），1秒后重新连接。")),
             !engineUser);
    QVERIFY2(log.contains(QStringLiteral("正在重新连接...")), qPrintable(log));
}

// logind's news that the machine has woken up reconnects openvpn at once,
// once, with one line in the log; its news before the sleep does nothing.
void TestWrapper::resumeFromSleepReconnectsOnce() {
    if (!testing::PrivateBus::available()) QSKIP("dbus-daemon is not installed");
    testing::PrivateBus bus;
    QVERIFY(bus.start());
    QDBusConnection logind = bus.connect(QStringLiteral("logind"));
    const auto disconnect =
        qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("logind")); });
    QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    Install in;
    in.systemBus = bus.address();
    in.writeConfig();
    in.fakeOpenvpn(
        "trap 'echo USR1 >> \"$0.signals\"' USR1\n"
        "echo 'Initialization Sequence Completed'\nwhile :; do sleep 0.2; done\n");
    const QString received = in.fake + QStringLiteral(".signals");
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(logHas(in, QStringLiteral("Initialization Sequence Completed")));
    const QString resumed = QStringLiteral("系统从睡眠中恢复，立即重新连接VPN。");
    QVERIFY(testing::sendPrepareForSleep(logind, true));
    QVERIFY(testing::sendPrepareForSleep(logind, false));
    QVERIFY2(logHas(in, resumed), qPrintable(in.log()));
    QTRY_COMPARE_WITH_TIMEOUT(testing::fileBytes(received), QByteArray("USR1\n"), 5000);
    QTest::qWait(1000);
    QCOMPARE(in.log().count(resumed), 1);
    QCOMPARE(testing::fileBytes(received), QByteArray("USR1\n"));
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
}

// A pid file left by an engine whose pid another program has since got:
// -stop leaves that program alone, even when it is called openvpn.
void TestWrapper::stalePidFileOfAnotherProcessIsLeftAlone() {
    Install in;
    const QString other = in.tmp.path() + QStringLiteral("/openvpn");
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), other));
    QProcess bystander;
    bystander.start(other, {QStringLiteral("60")});
    QVERIFY(bystander.waitForStarted());
    // Its process started well before the pid file was written.
    QTest::qWait(4500);
    QDir().mkpath(in.dir + QStringLiteral("/run"));
    testing::writeBytes(in.dir + QStringLiteral("/run/openvpn.pid"),
                        QByteArray::number(bystander.processId()) + '\n');
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
    QVERIFY(!bystander.waitForFinished(500));
    QCOMPARE(bystander.state(), QProcess::Running);
    bystander.kill();
    bystander.waitForFinished();
}

// The log is appended to: cut short by hand it fills with no NUL bytes; moved
// or removed, the lines go to a new log; a start keeps the last run's log.
void TestWrapper::logStaysCurrentWhenMovedOrCut_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("cut short") << "truncate";
    QTest::newRow("moved away") << "move";
    QTest::newRow("removed") << "remove";
}

void TestWrapper::logStaysCurrentWhenMovedOrCut() {
    QFETCH(QString, action);
    Install in;
    in.writeConfig();
    in.fakeOpenvpn("i=0\nwhile :; do echo \"line $i\"; i=$((i+1)); sleep 0.05; done\n");
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(logHas(in, QStringLiteral("line 5")));
    const QString log = in.dir + QStringLiteral("/log/config.log");
    if (action == u"truncate")
        QVERIFY(QFile(log).resize(0));
    else if (action == u"move")
        QVERIFY(QFile::rename(log, log + QStringLiteral(".old")));
    else
        QVERIFY(QFile::remove(log));
    QTRY_VERIFY_WITH_TIMEOUT(testing::fileBytes(log).contains("line "), 10000);
    const QByteArray bytes = testing::fileBytes(log);
    QVERIFY2(!bytes.isEmpty() && !bytes.contains('\0'), bytes.left(200).constData());
    QVERIFY(kStamped.match(QString::fromLatin1(bytes)).hasMatch());
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
    // The next start keeps this run's log as config.log.1.
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(logHas(in, QStringLiteral("line 2")));
    QVERIFY(platform::decodeAnsi(testing::fileBytes(log + QStringLiteral(".1")))
                .contains(QStringLiteral("VPN服务已停止")));
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
}

QTEST_GUILESS_MAIN(TestWrapper)
#include "tst_service.moc"
