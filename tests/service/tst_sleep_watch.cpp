// The machine's resume from sleep: logind's announcement heard on a bus of
// the test's own (and only from logind), and one reconnection per resume
// when the announcement and the clocks' jump both report it.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTest>

#include "service/sleep_watch.h"
#include "support/private_bus.h"

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");

// Whatever `from` sent before has reached `to` and its receivers: each
// connection's messages stay in order, so a round trip through the daemon
// on both connections puts everything sent before behind it.
void settle(QDBusConnection& from, QDBusConnection& to) {
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    QCOMPARE(from.call(ping).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(to.call(ping).type(), QDBusMessage::ReplyMessage);
    QCoreApplication::processEvents();
}

// Whether the watch reports a resume within a few seconds (resumed() clears
// what it reports: QTRY_VERIFY would ask twice).
bool resumeHeard(service::SleepWatch& watch) {
    QDeadlineTimer deadline(5000);
    do {
        QTest::qWait(20);
        if (watch.resumed()) return true;
    } while (!deadline.hasExpired());
    return false;
}

}  // namespace

class TestSleepWatch final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void hearsOnlyLogindsResume_data();
    void hearsOnlyLogindsResume();
    void followsLogindToItsNextStart();
    void withoutBusHearsNothing();
    void oneResumeIsActedOnOnce_data();
    void oneResumeIsActedOnOnce();

private:
    bool haveBus() const { return !bus_.address().isEmpty(); }
    testing::PrivateBus bus_;
    QDBusConnection logind_{QString()};
    QDBusConnection forger_{QString()};
    QDBusConnection watched_{QString()};
};

void TestSleepWatch::initTestCase() {
    if (!testing::PrivateBus::available()) return;
    QVERIFY(bus_.start());
    logind_ = bus_.connect(QStringLiteral("logind"));
    forger_ = bus_.connect(QStringLiteral("forger"));
    watched_ = bus_.connect(QStringLiteral("watched"));
    QVERIFY(logind_.isConnected() && forger_.isConnected() && watched_.isConnected());
    QVERIFY(logind_.registerService(kLogind));
}

void TestSleepWatch::cleanupTestCase() {
    for (const char* name : {"logind", "forger", "watched", "restarted"})
        QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
}

void TestSleepWatch::hearsOnlyLogindsResume_data() {
    QTest::addColumn<bool>("fromLogind");
    QTest::addColumn<bool>("sleeping");
    QTest::addColumn<bool>("resumed");
    QTest::newRow("about to sleep") << true << true << false;
    QTest::newRow("woken up") << true << false << true;
    QTest::newRow("a resume from anyone else") << false << false << false;
}

void TestSleepWatch::hearsOnlyLogindsResume() {
    QFETCH(bool, fromLogind);
    QFETCH(bool, sleeping);
    QFETCH(bool, resumed);
    if (!haveBus()) QSKIP("dbus-daemon is not installed");
    service::SleepWatch watch(watched_);
    QVERIFY(watch.listening());
    QDBusConnection& from = fromLogind ? logind_ : forger_;
    QVERIFY(testing::sendPrepareForSleep(from, sleeping));
    if (resumed) QVERIFY(resumeHeard(watch));
    settle(from, watched_);
    QVERIFY(!watch.resumed());
}

// logind started again (an upgrade) is another connection with the name:
// the watch hears it, and no longer the connection that had the name.
void TestSleepWatch::followsLogindToItsNextStart() {
    if (!haveBus()) QSKIP("dbus-daemon is not installed");
    QVERIFY(logind_.unregisterService(kLogind));
    service::SleepWatch watch(watched_);
    QDBusConnection restarted = bus_.connect(QStringLiteral("restarted"));
    const auto restore = qScopeGuard([&] {
        restarted.unregisterService(kLogind);
        logind_.registerService(kLogind);
    });
    QVERIFY(restarted.registerService(kLogind));
    QVERIFY(testing::sendPrepareForSleep(restarted, false));
    QVERIFY(resumeHeard(watch));
    QVERIFY(testing::sendPrepareForSleep(logind_, false));
    settle(logind_, watched_);
    QVERIFY(!watch.resumed());
}

// A build tree run by an ordinary user where there is no system bus.
void TestSleepWatch::withoutBusHearsNothing() {
    service::SleepWatch watch(QDBusConnection(QStringLiteral("no such connection")));
    QVERIFY(!watch.listening());
    QCoreApplication::processEvents();
    QVERIFY(!watch.resumed());
}

// Reports as "c<now>:<slept>" (the clocks checked) and "l<now>:<slept>"
// (logind announced), in ms; whether each one is a resume to act on. The
// clocks stood at 0 when the engine started.
void TestSleepWatch::oneResumeIsActedOnOnce_data() {
    QTest::addColumn<QString>("reports");
    QTest::addColumn<QString>("acted");
    QTest::newRow("clocks alone") << "c1000:5000 c1200:5000"
                                  << "10";
    QTest::newRow("a jump of 3 s is no sleep") << "c1000:3000 c1200:3001"
                                               << "01";
    QTest::newRow("clocks, then logind") << "c1000:5000 l3000:5000"
                                         << "10";
    QTest::newRow("logind, then clocks") << "l1000:5000 c1200:5000"
                                         << "10";
    QTest::newRow("logind, then clocks later in the same turn") << "l1000:5000 c1000:5001"
                                                                << "10";
    QTest::newRow("two resumes, each shown twice")
        << "c1000:5000 l2000:5000 c6000:10000 l7000:10000"
        << "1010";
    QTest::newRow("logind long after the clocks' resume") << "c1000:5000 l11001:5000"
                                                          << "11";
    QTest::newRow("a short sleep after a matched one") << "c1000:5000 l2000:5000 l4000:6000"
                                                       << "101";
    QTest::newRow("a short sleep announced, a long one shown by the clocks")
        << "l1000:1500 c4000:6000"
        << "11";
}

void TestSleepWatch::oneResumeIsActedOnOnce() {
    QFETCH(QString, reports);
    QFETCH(QString, acted);
    service::ResumeOnce resumes(0);
    QString got;
    for (const QString& report : reports.split(u' ')) {
        const QStringList times = report.mid(1).split(u':');
        const int64_t now = times.at(0).toLongLong();
        const int64_t slept = times.at(1).toLongLong();
        const bool act = report.startsWith(u'l') ? resumes.announced(now, slept)
                                                 : resumes.clocksChecked(now, slept);
        got += act ? u'1' : u'0';
    }
    QCOMPARE(got, acted);
}

QTEST_GUILESS_MAIN(TestSleepWatch)
#include "tst_sleep_watch.moc"
