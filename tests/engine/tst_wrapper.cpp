/*
 * Runs the built wrapper as a separate process inside a throwaway install directory and checks its
 * -start, -stop, -install and -remove commands through what they leave behind: the log file, the
 * pid files under run/, the unit file and the count of openvpnserv processes in /proc. Install
 * sets up each directory and hands the wrapper a shell script through OPENVPNSERV_OPENVPN, so each
 * test picks how the engine behaves. logHas polls because the log is written after the start
 * command has already returned. cleanup runs after every test and waits until no openvpnserv
 * process is left, so one test's service cannot outlive it.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "connection/config_file.h"
#include "platform/process.h"
#include "platform/textfile.h"
#include "support/recorders.h"
#include "support/widgets.h"

namespace {

// An install directory with the wrapper in bin/ and, where given, a stand-in
// for openvpn that the wrapper runs instead of the real one.
struct Install {
    // The space in "inst dir" puts a blank into every path the wrapper builds; the wrapper itself
    // is copied into bin/ from the path in CONSOLE_WRAPPER.
    Install() {
        dir = tmp.path() + QStringLiteral("/inst dir");
        QDir().mkpath(dir + QStringLiteral("/bin"));
        QFile::copy(qEnvironmentVariable("CONSOLE_WRAPPER"), wrapper());
    }
    QString wrapper() const { return dir + QStringLiteral("/bin/openvpnserv"); }
    // The log bytes go through decodeAnsi, so the checks compare readable text whatever code page
    // the log uses.
    QString log() const {
        return QString::fromUtf8(
            platform::decodeAnsi(testing::fileBytes(dir + QStringLiteral("/log/config.log")))
                .toUtf8());
    }
    // A shell line is put before the script and the owner gets execute rights, so the wrapper can
    // run the file directly.
    void fakeOpenvpn(const QByteArray& script) {
        fake = tmp.path() + QStringLiteral("/fake-openvpn");
        testing::writeBytes(fake, "#!/bin/sh\n" + script);
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void writeConfig(bool otp = false) {
        QVERIFY(platform::writeTextLines(
            dir + QStringLiteral("/config.ovpn"),
            *connection::configLines(editions::kEditionA,
                                     {QStringLiteral("1194"), QStringLiteral("UDP"),
                                      QStringLiteral("127.0.0.1"), QStringLiteral("AES"), otp})));
    }
    // Returns the wrapper's exit code, or kills it and returns -1 when it has not ended within
    // boundMs; OPENVPNSERV_UNIT_DIR sends unit files into the temporary directory.
    int run(const QString& option, int boundMs = 15000) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!fake.isEmpty()) env.insert(QStringLiteral("OPENVPNSERV_OPENVPN"), fake);
        env.insert(QStringLiteral("OPENVPNSERV_UNIT_DIR"), tmp.path());
        p.setProcessEnvironment(env);
        p.start(wrapper(), {option});
        if (!p.waitForFinished(boundMs)) {
            p.kill();
            return -1;
        }
        return p.exitCode();
    }
    qint64 servicePid() const {
        return testing::fileBytes(dir + QStringLiteral("/run/openvpnserv.pid"))
            .trimmed()
            .toLongLong();
    }
    // -1 when the count can't be read, which never equals the 0 or 1 the tests expect.
    int running() const {
        return platform::countProcessesIn(QStringLiteral("/proc"), QStringLiteral("openvpnserv"))
            .value_or(-1);
    }
    QTemporaryDir tmp;
    QString dir;
    QString fake;
};

// The do-while reads the log at least once before checking the clock, and waits 50 ms between
// tries.
bool logHas(const Install& in, const QString& text, int boundMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    do {
        if (in.log().contains(text)) return true;
        QTest::qWait(50);
    } while (clock.elapsed() < boundMs);
    return false;
}

// Matches a leading stamp such as "Thu Dec 10 12:34:56 2020 " with a two-digit day.
const QRegularExpression kStamped(
    QStringLiteral("^[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{2} \\d{2}:\\d{2}:\\d{2} \\d{4} "));

}  // namespace

class TestWrapper final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A fresh Install is built only to reach running(); the check waits up to 10 s for no
    // openvpnserv process.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(Install().running(), 0, 10000); }
    void logHasThreeHeaderLinesThenStampedOutput();
    void startFailuresAreLoggedAndLeaveNothing_data();
    void startFailuresAreLoggedAndLeaveNothing();
    void startReturnsPromptlyAndOnlyOnce();
    void stopEndsServiceAndEngine();
    void stalePidFileDoesNotBlockTheNextStart();
    void installAndRemoveRegisterAUnit();
    void aKilledServiceLeavesNoStrayEngine();
};

void TestWrapper::logHasThreeHeaderLinesThenStampedOutput() {
    Install in;
    in.writeConfig();
    // The script prints its arguments, writes to standard error, ends without a newline and exits
    // 1; every piece must appear stamped after three "openvpnserv: " header lines.
    in.fakeOpenvpn(
        "echo \"args: $*\"\necho 'Options error: something' >&2\nprintf 'no newline at the "
        "end'\nexit 1\n");
    // -start returns 0 even though the engine fails, so the failure shows only in the log, hence
    // the wait for its exit-code line.
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(logHas(in, QStringLiteral("退出码 1")));
    const QStringList lines = in.log().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 6);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(lines[i].startsWith(QStringLiteral("openvpnserv: ")), qPrintable(lines[i]));
    for (int i = 3; i < lines.size(); ++i)
        QVERIFY2(kStamped.match(lines[i]).hasMatch(), qPrintable(lines[i]));
    // The engine itself prints no stamps, so the stamps on its lines come from the wrapper, which
    // starts it with --suppress-timestamps.
    QVERIFY(in.log().contains(QStringLiteral(" args: --cd ") + in.dir +
                              QStringLiteral(" --config config.ovpn --suppress-timestamps")));
    QVERIFY(
        in.log().contains(QStringLiteral(" Options error: something")));  // its standard error too
    QVERIFY(in.log().contains(QStringLiteral(" no newline at the end")));
    // The day of the month is always two digits.
    QVERIFY(!in.log().contains(
        QRegularExpression(QStringLiteral("\\n[A-Z][a-z]{2} [A-Z][a-z]{2}  \\d"))));
}

// Each row names a failure kind and the text the log must hold for it.
void TestWrapper::startFailuresAreLoggedAndLeaveNothing_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("logged");
    QTest::newRow("no config") << "no config"
                               << "找不到配置文件";
    QTest::newRow("no openvpn") << "no openvpn"
                                << "找不到 openvpn 程序";
    QTest::newRow("dynamic password") << "otp"
                                      << "动态口令";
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
    // Every kind except "no config" writes the config, and only "otp" sets its last field.
    if (kind != QStringLiteral("no config")) in.writeConfig(kind == QStringLiteral("otp"));
    // Pointing OPENVPNSERV_OPENVPN at a path with no file makes the engine missing.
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
        in.fakeOpenvpn("sleep 30\n");
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(clock.elapsed() < 3000);  // the start process ends promptly either way
    QVERIFY2(logHas(in, logged), qPrintable(in.log()));
    // A cipher failure also arrives as AUTH_FAILED, yet it must not be reported as a wrong
    // account.
    if (kind == QStringLiteral("cipher"))
        QVERIFY(!in.log().contains(QStringLiteral("帐号或密码错误")));
    // After any failure no service process and no pid file may remain.
    QTRY_COMPARE_WITH_TIMEOUT(in.running(), 0, 5000);
    QVERIFY(!QFile::exists(in.dir + QStringLiteral("/run/openvpnserv.pid")));
}

void TestWrapper::startReturnsPromptlyAndOnlyOnce() {
    Install in;
    in.writeConfig();
    // exec sleep 60 keeps the engine alive in the script's own process.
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
    // The 30 s run bound is above the 20 s check, so a slow stop fails the elapsed check instead
    // of returning -1.
    QCOMPARE(in.run(QStringLiteral("-stop"), 30000), 0);
    QVERIFY(clock.elapsed() < 20000);
    // The engine's /proc entry must be gone within 15 s even though it ignores SIGTERM.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(engine)), 15000);
    QCOMPARE(in.running(), 0);
    // Stopping what is stopped is harmless.
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
}

void TestWrapper::stalePidFileDoesNotBlockTheNextStart() {
    Install in;
    in.writeConfig();
    in.fakeOpenvpn("echo 'Initialization Sequence Completed'\nexec sleep 60\n");
    // The pid belongs to a live process, so if the wrapper only checked that the pid exists, it
    // would wrongly count the service as running.
    QDir().mkpath(in.dir + QStringLiteral("/run"));
    // The pid of a process that is not the service (this test's parent).
    testing::writeBytes(in.dir + QStringLiteral("/run/openvpnserv.pid"),
                        QByteArray::number(qint64(getppid())));
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(logHas(in, QStringLiteral("Initialization Sequence Completed")));
    QVERIFY(in.servicePid() != getppid());
    // -remove also stops the running service, as the zero count after it shows.
    QCOMPARE(in.run(QStringLiteral("-remove")), 0);
    QCOMPARE(in.running(), 0);
}

void TestWrapper::installAndRemoveRegisterAUnit() {
    Install in;
    QCOMPARE(in.run(QStringLiteral("-install")), 0);
    // The unit file is written in the directory named by OPENVPNSERV_UNIT_DIR.
    const QByteArray unit =
        testing::fileBytes(in.tmp.path() + QStringLiteral("/openvpnservice.service"));
    QVERIFY(unit.contains("ExecStart=" + in.wrapper().toUtf8() + " -start"));
    QCOMPARE(in.run(QStringLiteral("-remove")), 0);
    QVERIFY(!QFile::exists(in.tmp.path() + QStringLiteral("/openvpnservice.service")));
}

void TestWrapper::aKilledServiceLeavesNoStrayEngine() {
    Install in;
    in.writeConfig();
    in.fakeOpenvpn("echo 'Initialization Sequence Completed'\nexec sleep 60\n");
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QVERIFY(logHas(in, QStringLiteral("Initialization Sequence Completed")));
    // The engine pid is read before the kill; after it, an empty cmdline also counts as ended,
    // since an exited but unreaped process keeps its /proc entry with an empty cmdline.
    const qint64 engine =
        testing::fileBytes(in.dir + QStringLiteral("/run/openvpn.pid")).trimmed().toLongLong();
    ::kill(pid_t(in.servicePid()), SIGKILL);
    // The engine goes with its service, and the next start runs a fresh one.
    QTRY_VERIFY_WITH_TIMEOUT(
        !QFile::exists(QStringLiteral("/proc/%1/cmdline").arg(engine)) ||
            testing::fileBytes(QStringLiteral("/proc/%1/cmdline").arg(engine)).isEmpty(),
        5000);
    QCOMPARE(in.run(QStringLiteral("-start")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(in.running(), 1, 5000);
    QCOMPARE(in.run(QStringLiteral("-stop")), 0);
}

QTEST_GUILESS_MAIN(TestWrapper)
#include "tst_wrapper.moc"
