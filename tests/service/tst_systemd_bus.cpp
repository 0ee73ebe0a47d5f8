// Which install directories the package's systemd unit takes over: only
// /opt/<deliverable> with that deliverable's unit installed, so a build tree
// or another deliverable never starts the package's engine. And what the
// service asks of systemd over the system bus, against a stand-in for
// systemd's manager on a bus of the test's own: a start or stop waits for
// its own job's JobRemoved, however fast the job ends; the unit files are
// enabled, disabled and reloaded with the arguments systemd takes.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "service/systemd_bus.h"
#include "support/private_bus.h"

namespace {

const QString kSystemd = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");

// How the stand-in's job for a unit goes: its end after endMs (0: right
// after the reply, -1: never), the job's result and the unit's state then.
struct Job {
    // 0 sends JobRemoved right after the reply, a positive value sends it from a timer that many
    // milliseconds later, and any negative value sends none.
    int endMs = 0;
    QString result = QStringLiteral("done");
    // Empty by default, so a job that ends without a planned state leaves the unit's state empty.
    QString endState;
    bool otherJobFirst = false;  // an earlier job of the unit ends as this one is queued
    bool denied = false;         // polkit refuses the caller
};

// systemd's manager as far as the service uses it, answering in a thread of
// its own while the service's blocking calls wait. Like systemd, it refuses
// arguments of the wrong D-Bus types, a second Subscribe of one client, and
// ends a job only after its reply.
class FakeSystemd final : public QDBusVirtualObject {
    Q_OBJECT
public:
    // Replaces any earlier plan for the unit and resets its state to inactive, so each data row
    // starts from a known state.
    void plan(const QString& unit, const Job& job) {
        const QMutexLocker lock(&mutex_);
        jobs_.insert(unit, job);
        states_.insert(unit, QStringLiteral("inactive"));
    }
    // Returns a copy taken under the lock, because the handler thread appends to the list while
    // the test thread reads it.
    QStringList calls() {
        const QMutexLocker lock(&mutex_);
        return calls_;
    }
    // An empty description is returned for every path.
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QDBusMessage answer(const QDBusMessage& message);
    QDBusMessage queue(const QDBusMessage& message);
    // other: a job of the same unit queued earlier, which ends as the unit's new one is queued.
    void endJob(const QDBusConnection& connection, const QString& job, const QString& unit,
                bool other = false);
    // Hex-encodes the Latin-1 bytes of the name, so any unit name yields only path-safe
    // characters, e.g. "ab" becomes ".../unit/6162".
    static QString unitPath(const QString& unit) {
        return kManagerPath + QStringLiteral("/unit/") +
               QString::fromLatin1(unit.toLatin1().toHex());
    }

    QMutex mutex_;
    QHash<QString, Job> jobs_;
    QHash<QString, QString> states_;  // by unit
    QStringList calls_;
    // Unique bus names of callers that already subscribed; a repeated Subscribe from one of them
    // is refused.
    QSet<QString> subscribers_;
    // Job numbers only grow across all rows, so a JobRemoved from an earlier row never names a job
    // of a later one.
    int nextJob_ = 1;
};

// Anything but a method call is left unhandled. For StartUnit and StopUnit the reply with the job
// path goes out before any JobRemoved, so a client must already be subscribed and ready to match a
// signal that arrives immediately after the reply. Error replies end the handling with no job and
// no signal.
bool FakeSystemd::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    const QString member = message.member();
    if (member == QLatin1String("StartUnit") || member == QLatin1String("StopUnit")) {
        const QDBusMessage reply = queue(message);
        QDBusConnection(connection).send(reply);
        if (reply.type() != QDBusMessage::ReplyMessage) return true;
        const QString unit = message.arguments().value(0).toString();
        const QString job = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        const int endMs = jobs_.value(unit).endMs;
        // Emits a JobRemoved for the same unit but a different path (job/3 becomes job/30), so a
        // client that accepts the first JobRemoved naming its unit would stop waiting too early.
        if (jobs_.value(unit).otherJobFirst) endJob(connection, job, unit, true);
        if (endMs == 0) endJob(connection, job, unit);
        if (endMs > 0)
            QTimer::singleShot(endMs, this,
                               [this, connection, job, unit] { endJob(connection, job, unit); });
        return true;
    }
    QDBusConnection(connection).send(answer(message));
    return true;
}

// A call with any signature other than two strings gets InvalidArgs with the received signature as
// its text. A denied plan yields InteractiveAuthorizationRequired, which the service is expected
// to report as Failure::NoPermission.
QDBusMessage FakeSystemd::queue(const QDBusMessage& message) {
    const QMutexLocker lock(&mutex_);
    if (message.signature() != QLatin1String("ss"))
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                        message.signature());
    const QString unit = message.arguments().constFirst().toString();
    const Job job = jobs_.value(unit);
    if (job.denied)
        return message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
            QStringLiteral("Interactive authentication required."));
    // This transitional state is what a Get reports while the job is pending; it is the state
    // named in the "still activating/deactivating after 1 s" details.
    states_[unit] = message.member() == QLatin1String("StartUnit") ? QStringLiteral("activating")
                                                                   : QStringLiteral("deactivating");
    const QString path = kManagerPath + QStringLiteral("/job/%1").arg(nextJob_++);
    return message.createReply(QVariant::fromValue(QDBusObjectPath(path)));
}

// JobRemoved carries the id (always 1), the job path, the unit and the result. An earlier job
// always reports "done" and leaves the unit's state untouched, and only the planned job sets the
// planned end state. The signal is broadcast on the connection rather than addressed to
// subscribers.
void FakeSystemd::endJob(const QDBusConnection& connection, const QString& job, const QString& unit,
                         bool other) {
    const QMutexLocker lock(&mutex_);
    const Job planned = jobs_.value(unit);
    QDBusMessage signal =
        QDBusMessage::createSignal(kManagerPath, kManager, QStringLiteral("JobRemoved"));
    signal << 1u << QVariant::fromValue(QDBusObjectPath(other ? job + QStringLiteral("0") : job))
           << unit << (other ? QStringLiteral("done") : planned.result);
    if (!other) states_[unit] = planned.endState;
    connection.send(signal);
}

// Records every call except StartUnit and StopUnit as "member signature arguments", with string
// lists joined by commas. EnableUnitFiles with ["x.service"], false, false becomes
// "EnableUnitFiles asbb x.service false false", and Reload becomes "Reload " with a trailing
// space, since its signature is empty.
QDBusMessage FakeSystemd::answer(const QDBusMessage& message) {
    const QMutexLocker lock(&mutex_);
    const QString member = message.member();
    QStringList shown{member, message.signature()};
    for (const QVariant& argument : message.arguments())
        shown << (argument.metaType().id() == QMetaType::QStringList
                      ? argument.toStringList().join(u',')
                      : argument.toString());
    calls_ << shown.join(u' ');
    // Taken from the first argument read as a string list; the refusal checks below compare it
    // with the first unit file name.
    const QString first = message.arguments().value(0).toStringList().value(0);
    if (member == QLatin1String("Subscribe")) {
        if (subscribers_.contains(message.service()))
            return message.createErrorReply(
                QStringLiteral("org.freedesktop.systemd1.AlreadySubscribed"),
                QStringLiteral("Client is already subscribed."));
        subscribers_.insert(message.service());
        return message.createReply();
    }
    if (member == QLatin1String("LoadUnit"))
        return message.createReply(QVariant::fromValue(
            QDBusObjectPath(unitPath(message.arguments().value(0).toString()))));
    // Looks up the unit by its path and returns its state without checking which interface or
    // property was requested; a path for an unplanned unit gets UnknownObject.
    if (member == QLatin1String("Get")) {
        for (auto it = states_.cbegin(); it != states_.cend(); ++it)
            if (unitPath(it.key()) == message.path())
                return message.createReply(QVariant::fromValue(QDBusVariant(it.value())));
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                        message.path());
    }
    static const QHash<QString, QString> signatures{
        {QStringLiteral("Reload"), QString()},
        {QStringLiteral("EnableUnitFiles"), QStringLiteral("asbb")},
        {QStringLiteral("DisableUnitFiles"), QStringLiteral("asb")}};
    if (!signatures.contains(member) || signatures.value(member) != message.signature())
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                        member + u' ' + message.signature());
    // These file-name refusals are checked only after the signature check, so a mistyped call
    // still gets InvalidArgs. AccessDenied is the error the refused row expects to be reported as
    // Failure::NoPermission.
    if (first == QLatin1String("refused.service"))
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                        QStringLiteral("Access denied"));
    if (first == QLatin1String("missing.service"))
        return message.createErrorReply(
            QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
            QStringLiteral("Unit file missing.service does not exist."));
    // EnableUnitFiles is answered with a single boolean; Reload and DisableUnitFiles get an empty
    // reply.
    if (member == QLatin1String("EnableUnitFiles")) return message.createReply(true);
    return message.createReply();
}

}  // namespace

class TestSystemdBus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void packageUnit_data();
    void packageUnit();
    void waitsForItsJob_data();
    void waitsForItsJob();
    void unitFiles_data();
    void unitFiles();

private:
    testing::PrivateBus bus_;
    QThread systemdThread_;
    // Stays null when dbus-daemon is missing, which is what the job and unit-file tests check
    // before skipping.
    FakeSystemd* systemd_ = nullptr;
};

void TestSystemdBus::initTestCase() {
    if (!testing::PrivateBus::available()) return;
    QVERIFY(bus_.start());
    // The service's system bus is this one: set before its first use.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().toUtf8());
    QDBusConnection systemd = bus_.connect(QStringLiteral("systemd"));
    QVERIFY(systemd.isConnected());
    systemd_ = new FakeSystemd;
    // SubPath registration lets the one object receive calls on the unit and job paths below the
    // manager path. Registration happens before the move to the worker thread.
    QVERIFY(systemd.registerVirtualObject(kManagerPath, systemd_, QDBusConnection::SubPath));
    systemd_->moveToThread(&systemdThread_);
    connect(&systemdThread_, &QThread::finished, systemd_, &QObject::deleteLater);
    systemdThread_.start();
    // The well-known name is claimed last, after the object is registered and its thread is
    // running.
    QVERIFY(systemd.registerService(kSystemd));
}

void TestSystemdBus::cleanupTestCase() {
    QDBusConnection::disconnectFromBus(QStringLiteral("systemd"));
    systemdThread_.quit();
    systemdThread_.wait();
}

// An empty deliverable means the directory gets no unit. For "/opt/" and "/opt/..", units named
// "-engine.service" and "..-engine.service" do exist, so those rows pass only if the empty name
// and ".." are rejected, not merely because no unit file is found.
void TestSystemdBus::packageUnit_data() {
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<QString>("deliverable");
    QTest::newRow("package") << QStringLiteral("/opt/halvex") << QStringLiteral("halvex");
    QTest::newRow("other deliverable") << QStringLiteral("/opt/dorrin") << QStringLiteral("dorrin");
    QTest::newRow("no unit for it") << QStringLiteral("/opt/quorvel") << QString();
    QTest::newRow("build tree") << QStringLiteral("/work/build/editions/A/halvex") << QString();
    QTest::newRow("below opt") << QStringLiteral("/opt/x/halvex") << QString();
    QTest::newRow("opt itself") << QStringLiteral("/opt/") << QString();
    QTest::newRow("dot dot") << QStringLiteral("/opt/..") << QString();
    QTest::newRow("root") << QStringLiteral("/") << QString();
}

void TestSystemdBus::packageUnit() {
    QFETCH(QString, installDir);
    QFETCH(QString, deliverable);
    // Empty files in a temporary directory serve as the installed units.
    QTemporaryDir units;
    for (const char* name : {"halvex-engine.service", "dorrin-engine.service", "-engine.service",
                             "..-engine.service"}) {
        QFile file(units.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const systemd_bus::PackageUnit unit =
        systemd_bus::packageUnit(installDir.toStdString(), units.path().toStdString());
    QCOMPARE(unit.deliverable, deliverable);
    // With no deliverable, the unit name and boot flag are not checked.
    if (deliverable.isEmpty()) return;
    QCOMPARE(unit.engineUnit, deliverable + QStringLiteral("-engine.service"));
    QCOMPARE(unit.bootFlag, QStringLiteral("/var/lib/%1/start-on-boot").arg(deliverable));
}

// Job fields are listed in declaration order: end time, result, end state, earlier job first,
// denied.
void TestSystemdBus::waitsForItsJob_data() {
    QTest::addColumn<bool>("start");
    QTest::addColumn<Job>("job");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<bool>("refused");  // Failure::NoPermission
    QTest::addColumn<QString>("said");
    const QString active = QStringLiteral("active");
    const QString inactive = QStringLiteral("inactive");
    const QString done = QStringLiteral("done");
    QTest::newRow("start, job ends at once")
        << true << Job{0, done, active} << true << false << QString();
    QTest::newRow("start, job ends later")
        << true << Job{300, done, active} << true << false << QString();
    QTest::newRow("start, an earlier job of the unit ends first")
        << true << Job{300, done, active, true} << true << false << QString();
    QTest::newRow("start, the unit fails")
        << true << Job{0, QStringLiteral("failed"), QStringLiteral("failed")} << false << false
        << QStringLiteral("%1 ended at once (failed)");
    QTest::newRow("start, the job never ends")
        << true << Job{-1, {}, {}} << false << false
        << QStringLiteral("%1 is still activating after 1 s");
    QTest::newRow("start, polkit refuses")
        << true << Job{0, done, active, false, true} << false << true << QString();
    QTest::newRow("stop, job ends later")
        << false << Job{300, done, inactive} << true << false << QString();
    QTest::newRow("stop, job ends at once")
        << false << Job{0, done, inactive} << true << false << QString();
    QTest::newRow("stop, the job never ends")
        << false << Job{-1, {}, {}} << false << false
        << QStringLiteral("%1 is still deactivating after 1 s");
    QTest::newRow("stop, polkit refuses")
        << false << Job{0, done, inactive, false, true} << false << true << QString();
}

void TestSystemdBus::waitsForItsJob() {
    if (!systemd_) QSKIP("dbus-daemon is not installed");
    QFETCH(bool, start);
    QFETCH(Job, job);
    QFETCH(bool, succeeds);
    QFETCH(bool, refused);
    QFETCH(QString, said);
    // Each row gets its own unit named after its tag, with spaces turned to hyphens and commas
    // dropped: "start, job ends at once" becomes "start-job-ends-at-once.service".
    const QString unit =
        QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',') +
        QStringLiteral(".service");
    systemd_->plan(unit, job);
    // Maximum wait passed to the service; the never-ending rows expect their detail to report
    // "after 1 s".
    constexpr int kBoundMs = 1000;
    QElapsedTimer took;
    took.start();
    const auto done =
        start ? systemd_bus::startUnit(unit, kBoundMs) : systemd_bus::stopUnit(unit, kBoundMs);
    const qint64 ms = took.elapsed();
    QVERIFY2(bool(done) == succeeds,
             qPrintable(done ? QStringLiteral("succeeded") : done.detail()));
    if (!succeeds) {
        QCOMPARE(done.why() == platform::Failure::NoPermission, refused);
        if (!said.isEmpty()) QCOMPARE(done.detail(), said.arg(unit));
    }
    // The job's end is heard as it happens, not found by asking later.
    if (job.endMs >= 0 && !job.denied) {
        // The call must not return before the job's planned end, and must return well before the
        // bound, which shows it reacted to JobRemoved rather than timing out. Denied rows skip
        // this check because they never queue a job.
        QVERIFY2(ms >= job.endMs, qPrintable(QString::number(ms)));
        QVERIFY2(ms < kBoundMs, qPrintable(QString::number(ms)));
    }
    // When no JobRemoved ever arrives, the service must wait the full bound before giving up.
    if (job.endMs < 0) QVERIFY2(ms >= kBoundMs, qPrintable(QString::number(ms)));
}

void TestSystemdBus::unitFiles_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("file");
    // The two booleans after the file name are the flags the systemd methods take after the file
    // list; both are expected to be false.
    QTest::addColumn<QString>("call");  // as systemd received it: method, signature, arguments
    QTest::addColumn<QString>("said");  // empty: succeeds
    QTest::addColumn<bool>("refused");  // Failure::NoPermission
    const QString unit = QStringLiteral("openvpnservice.service");
    QTest::newRow("enable") << QStringLiteral("enable") << unit
                            << QStringLiteral("EnableUnitFiles asbb %1 false false").arg(unit)
                            << QString() << false;
    QTest::newRow("disable") << QStringLiteral("disable") << unit
                             << QStringLiteral("DisableUnitFiles asb %1 false").arg(unit)
                             << QString() << false;
    QTest::newRow("reload") << QStringLiteral("reload") << QString() << QStringLiteral("Reload ")
                            << QString() << false;
    QTest::newRow("no such unit file")
        << QStringLiteral("enable") << QStringLiteral("missing.service")
        << QStringLiteral("EnableUnitFiles asbb missing.service false false")
        << QStringLiteral("Unit file missing.service does not exist.") << false;
    QTest::newRow("refused") << QStringLiteral("disable") << QStringLiteral("refused.service")
                             << QStringLiteral("DisableUnitFiles asb refused.service false")
                             << QStringLiteral("Access denied") << true;
}

void TestSystemdBus::unitFiles() {
    if (!systemd_) QSKIP("dbus-daemon is not installed");
    QFETCH(QString, request);
    QFETCH(QString, file);
    QFETCH(QString, call);
    QFETCH(QString, said);
    QFETCH(bool, refused);
    // Only calls made in this row are compared. The list must hold exactly one entry, so these
    // requests must not Subscribe, load a unit or read a property.
    const qsizetype before = systemd_->calls().size();
    const auto done = request == QLatin1String("enable")    ? systemd_bus::enableUnitFile(file)
                      : request == QLatin1String("disable") ? systemd_bus::disableUnitFile(file)
                                                            : systemd_bus::reloadUnits();
    QCOMPARE(systemd_->calls().mid(before), QStringList{call});
    QCOMPARE(bool(done), said.isEmpty());
    if (done) return;
    QCOMPARE(done.detail(), said);
    QCOMPARE(done.why() == platform::Failure::NoPermission, refused);
}

QTEST_GUILESS_MAIN(TestSystemdBus)
#include "tst_systemd_bus.moc"
