/*
 * Drives TunnelLiveness through scripted event lists and checks the verdict it gives at a chosen
 * time, then checks the three free functions that pull a ping interval out of an options string, a
 * single log line, or a configuration plus a log. play() replays each script in order, so a row's
 * timestamps and the order of its state, byte, ping and way events build up the state before
 * verdict(nowMs) is asked. The expected numbers share one rule: silence runs from the later of
 * entering CONNECTED and the last change of the received count, and the tunnel turns unresponsive
 * only once that silence exceeds twice the ping interval or the way is reported lost.
 */
#include <QTest>

#include "engine/tunnel_liveness.h"

using engine::TunnelLiveness;

namespace {

// Feeds a script of events, one per entry: "<ms> state <NAME>",
// "<ms> bytes <in> <out>", "ping <seconds>" or "way lost|back".
void play(TunnelLiveness& liveness, const QStringList& events) {
    // Each event is split on single spaces, so words[0] is either a keyword or a timestamp; ping
    // and way events carry no timestamp and are handled before the number is parsed.
    for (const QString& event : events) {
        const QStringList words = event.split(u' ');
        if (words[0] == u"ping") {
            liveness.onPingInterval(words[1].toInt());
            continue;
        }
        if (words[0] == u"way") {
            // Any word other than "lost" reports the way as back.
            liveness.onWayLost(words[1] == u"lost");
            continue;
        }
        const qint64 ms = words[0].toLongLong();
        if (words[1] == u"state")
            liveness.onState(words[2], ms);
        else if (words[1] == u"bytes")
            liveness.onByteCount(words[2].toULongLong(), words[3].toULongLong(), ms);
        else
            QFAIL(qPrintable(QStringLiteral("unknown event: ") + event));
    }
}

// A byte count every 5 s from `fromMs` to `toMs`, the received count
// growing by 100 each time.
QStringList flowing(qint64 fromMs, qint64 toMs, quint64 firstIn = 1000) {
    QStringList out;
    quint64 in = firstIn;
    // Time and received count step together, so flowing(5000, 30000) yields six counts, 1000 at 5
    // s up to 1500 at 30 s, with the sent count fixed at 500.
    for (qint64 ms = fromMs; ms <= toMs; ms += 5000, in += 100)
        out << QStringLiteral("%1 bytes %2 500").arg(ms).arg(in);
    return out;
}

}  // namespace

class TestTunnelLiveness final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void verdictAfterEvents_data();
    void verdictAfterEvents();
    void pingIntervalOfOptions_data();
    void pingIntervalOfOptions();
    void pushReplyInALine_data();
    void pushReplyInALine();
    void sessionInterval_data();
    void sessionInterval();
};

void TestTunnelLiveness::verdictAfterEvents_data() {
    // silentSeconds is whole seconds of silence, and 0 whenever the tunnel is not being watched.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<bool>("unresponsive");
    QTest::addColumn<int>("silentSeconds");

    const QString connected = QStringLiteral("0 state CONNECTED");
    // Byte counts outside CONNECTED never start the clock, so even at 100 s nothing is silent.
    QTest::newRow("never connected, nothing received")
        << QStringList{QStringLiteral("0 bytes 10 10"), QStringLiteral("5000 bytes 10 20")}
        << qint64(100000) << false << 0;
    QTest::newRow("connecting is not connected")
        << QStringList{QStringLiteral("0 state WAIT"), QStringLiteral("1000 state AUTH")}
        << qint64(100000) << false << 0;
    // 20 s when nothing set the interval: silence up to 40 s is fine.
    QTest::newRow("default interval, exactly twice")
        << QStringList{connected} << qint64(40000) << false << 40;
    // One millisecond past 40 s turns unresponsive while silentSeconds still reads 40, so the
    // limit is compared in milliseconds, not in the rounded seconds.
    QTest::newRow("default interval, past twice")
        << QStringList{connected} << qint64(40001) << true << 40;
    QTest::newRow("data flowing") << (QStringList{connected} + flowing(5000, 60000))
                                  << qint64(62000) << false << 2;
    // The last growth is at 30 s (1400 to 1500); 35 s and 70 s repeat 1500, so at 70 s silence is
    // 40 s, exactly twice the default, and at 71 s it is 41 s, past it.
    const QStringList stoppedAt30 =
        QStringList{connected} + flowing(5000, 30000) +
        QStringList{QStringLiteral("35000 bytes 1500 500"), QStringLiteral("70000 bytes 1500 500")};
    QTest::newRow("data stopped at 30 s, at 70 s") << stoppedAt30 << qint64(70000) << false << 40;
    QTest::newRow("data stopped at 30 s, at 71 s") << stoppedAt30 << qint64(71000) << true << 41;
    // The sent count rises but the received count stays at 800, so silence runs from CONNECTED at
    // 0 and reaches 46 s.
    QTest::newRow("only sent bytes grow")
        << QStringList{connected, QStringLiteral("5000 bytes 800 100"),
                       QStringLiteral("25000 bytes 800 900"),
                       QStringLiteral("45000 bytes 800 1700")}
        << qint64(46000) << true << 46;
    // With ping 10 the limit is 20 s; the count grows from 1 to 2 at 10 s and then stays, so at 31
    // s silence is 21 s.
    QTest::newRow("pushed ping 10: twice is 20 s")
        << QStringList{connected, QStringLiteral("ping 10"), QStringLiteral("5000 bytes 1 0"),
                       QStringLiteral("10000 bytes 2 0"), QStringLiteral("30000 bytes 2 0")}
        << qint64(31000) << true << 21;
    QTest::newRow("pushed ping 10, within 20 s")
        << QStringList{connected, QStringLiteral("ping 10"), QStringLiteral("5000 bytes 1 0"),
                       QStringLiteral("10000 bytes 2 0")}
        << qint64(30000) << false << 20;
    // ping 30 gives a 60 s limit, so 50 s of silence is still fine.
    QTest::newRow("a later interval replaces the first")
        << QStringList{connected, QStringLiteral("ping 10"), QStringLiteral("ping 30")}
        << qint64(50000) << false << 50;
    // An interval of 0 is ignored and the 40 s limit stays.
    QTest::newRow("ping 0 keeps the default")
        << QStringList{connected, QStringLiteral("ping 0")} << qint64(41000) << true << 41;
    // Growth from 1 to 9 at 65 s resets silence to 1 s at 66 s, after 60 s of nothing.
    QTest::newRow("received count grows again")
        << QStringList{connected, QStringLiteral("5000 bytes 1 0"),
                       QStringLiteral("60000 bytes 1 0"), QStringLiteral("65000 bytes 9 0")}
        << qint64(66000) << false << 1;
    // The first count only sets where counting starts: the silence runs
    // from the moment the state became CONNECTED.
    QTest::newRow("first count is a baseline")
        << QStringList{QStringLiteral("0 bytes 100 0"), QStringLiteral("10000 state CONNECTED"),
                       QStringLiteral("15000 bytes 100 0"), QStringLiteral("50000 bytes 100 0")}
        << qint64(51000) << true << 41;
    // Any state other than CONNECTED stops the watch, so the verdict goes back to false and 0.
    QTest::newRow("leaving CONNECTED ends it")
        << QStringList{connected, QStringLiteral("5000 bytes 1 0"),
                       QStringLiteral("50000 state RECONNECTING")}
        << qint64(60000) << false << 0;
    QTest::newRow("exiting ends it")
        << QStringList{connected, QStringLiteral("50000 state EXITING")} << qint64(60000) << false
        << 0;
    // Back to CONNECTED after a restart: the clock starts again there, and
    // the new session's smaller count is data.
    QTest::newRow("connected again, clock restarts")
        << QStringList{connected, QStringLiteral("5000 bytes 900 0"),
                       QStringLiteral("50000 state RECONNECTING"),
                       QStringLiteral("55000 state CONNECTED")}
        << qint64(90000) << false << 35;
    // The 900 seen after reconnecting equals the old count, so it is no growth; silence runs from
    // 55 s to 96 s, 41 s.
    QTest::newRow("connected again, still silent")
        << QStringList{connected, QStringLiteral("5000 bytes 900 0"),
                       QStringLiteral("50000 state RECONNECTING"),
                       QStringLiteral("55000 state CONNECTED"), QStringLiteral("60000 bytes 900 0")}
        << qint64(96000) << true << 41;
    // A drop from 900 to 40 counts as received data, so silence runs from 20 s and is 35 s at 55
    // s.
    QTest::newRow("new session's count starts over")
        << QStringList{connected, QStringLiteral("5000 bytes 900 0"),
                       QStringLiteral("20000 bytes 40 0")}
        << qint64(55000) << false << 35;
    QTest::newRow("a repeated CONNECTED does not restart the clock")
        << QStringList{connected, QStringLiteral("5000 bytes 1 0"),
                       QStringLiteral("30000 state CONNECTED")}
        << qint64(41000) << true << 41;
    // The service's word that the way to the server went counts at once.
    const QString lost = QStringLiteral("way lost");
    // The count at 1 s is only a baseline, so silence still runs from 0 and reads 3 s, yet the
    // lost way makes it unresponsive well inside 40 s.
    QTest::newRow("way lost") << QStringList{connected, QStringLiteral("1000 bytes 5 5"), lost}
                              << qint64(3000) << true << 3;
    QTest::newRow("way back") << QStringList{connected, lost, QStringLiteral("way back")}
                              << qint64(3000) << false << 3;
    // Growth after the loss clears it: 5 to 9 at 2 s gives 1 s of silence and a responsive
    // verdict.
    QTest::newRow("way lost, then data") << QStringList{connected, QStringLiteral("1000 bytes 5 5"),
                                                        lost, QStringLiteral("2000 bytes 9 5")}
                                         << qint64(3000) << false << 1;
    // A fresh CONNECTED after the loss starts a new watch without the lost mark, with silence
    // counted from 4 s.
    QTest::newRow("way lost, then a new connection")
        << QStringList{connected, lost, QStringLiteral("2000 state RECONNECTING"),
                       QStringLiteral("4000 state CONNECTED")}
        << qint64(5000) << false << 1;
    // A time before the CONNECTED moment gives 0 silence, never a negative count.
    QTest::newRow("a clock that goes back")
        << QStringList{QStringLiteral("5000 state CONNECTED")} << qint64(1000) << false << 0;
}

void TestTunnelLiveness::verdictAfterEvents() {
    QFETCH(QStringList, events);
    QFETCH(qint64, nowMs);
    QFETCH(bool, unresponsive);
    QFETCH(int, silentSeconds);
    // A fresh object per row keeps state from leaking between rows.
    TunnelLiveness liveness;
    play(liveness, events);
    const TunnelLiveness::Verdict verdict = liveness.verdict(nowMs);
    QCOMPARE(verdict.unresponsive, unresponsive);
    QCOMPARE(verdict.silentSeconds, silentSeconds);
}

// Options are comma-separated with blanks allowed around them; the last ping or keepalive wins,
// ping-restart alone gives half its value (60 gives 30), and anything that is not one whole number
// from 1 to 86400 gives none.
void TestTunnelLiveness::pingIntervalOfOptions_data() {
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("seconds");  // -1: none
    QTest::newRow("pushed ping") << "route-gateway 10.214.0.1,ping 10,ping-restart 60" << 10;
    QTest::newRow("keepalive line") << "keepalive 10 60" << 10;
    QTest::newRow("ping-restart alone") << "ping-restart 60" << 30;
    QTest::newRow("ping-restart 1") << "ping-restart 1" << -1;
    QTest::newRow("ping after keepalive") << "keepalive 10 60,ping 15" << 15;
    QTest::newRow("last ping wins") << "ping 5,ping 7" << 7;
    QTest::newRow("blanks around") << " ping  12 , ping-restart 60" << 12;
    QTest::newRow("none") << "route-gateway 10.214.0.1,topology subnet" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("ping 0") << "ping 0,ping-restart 60" << -1;
    QTest::newRow("not a number") << "ping ten" << -1;
    QTest::newRow("negative") << "ping -5" << -1;
    QTest::newRow("too many words") << "ping 10 20" << -1;
    QTest::newRow("no argument") << "ping" << -1;
    QTest::newRow("too large") << "ping 86401" << -1;
    QTest::newRow("largest") << "ping 86400" << 86400;
    QTest::newRow("overflowing") << "ping 99999999999999999999" << -1;
    QTest::newRow("other option starting with ping") << "ping-timer-rem,ping-exit 30" << -1;
    // keepalive needs both of its numbers; with only one it gives none.
    QTest::newRow("keepalive short") << "keepalive 10" << -1;
}

void TestTunnelLiveness::pingIntervalOfOptions() {
    QFETCH(QString, options);
    QFETCH(int, seconds);
    // value_or(-1) turns an empty optional into the -1 the rows use for none.
    QCOMPARE(engine::pingIntervalOf(options).value_or(-1), seconds);
}

// The reply runs from PUSH_REPLY to the next single quote, or to the end of the line when there is
// none, so any prefix such as a log stamp or a management tag is skipped.
void TestTunnelLiveness::pushReplyInALine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("seconds");  // -1: none
    QTest::newRow("log line")
        << "PUSH: Received control message: 'PUSH_REPLY,route-gateway 10.214.0.1,ping 10,"
           "ping-restart 60,ifconfig 10.214.0.2 255.255.255.0,peer-id 0,cipher AES-256-GCM'"
        << 10;
    QTest::newRow("management log line")
        << ">LOG:1702200000,,PUSH: Received control message: 'PUSH_REPLY,ping 15,ping-restart 120'"
        << 15;
    QTest::newRow("stamped engine log line")
        << "Thu Dec 10 12:34:56 2020 PUSH: Received control message: 'PUSH_REPLY,ping-restart 60'"
        << 30;
    QTest::newRow("no closing quote") << "PUSH_REPLY,ping 8" << 8;
    // Whatever follows the closing quote is not part of the reply.
    QTest::newRow("after the quote") << "'PUSH_REPLY,topology subnet' ping 10" << -1;
    QTest::newRow("no push reply") << "route-gateway 10.214.0.1,ping 10" << -1;
    // PUSH_REQUEST is not PUSH_REPLY, so this line gives none.
    QTest::newRow("push request") << "SENT CONTROL [server]: 'PUSH_REQUEST' (status=1)" << -1;
    QTest::newRow("reply without interval") << "'PUSH_REPLY,route-gateway 10.214.0.1'" << -1;
    QTest::newRow("bare tag") << "PUSH_REPLY" << -1;
}

void TestTunnelLiveness::pushReplyInALine() {
    QFETCH(QString, line);
    QFETCH(int, seconds);
    QCOMPARE(engine::pushReplyPingInterval(line).value_or(-1), seconds);
}

// The server's PUSH_REPLY in the log over the configuration's own lines.
void TestTunnelLiveness::sessionInterval_data() {
    // Lines may end in CRLF or LF and options may start with blanks or "--"; only the last
    // PUSH_REPLY in the log is read, so when it has no interval the configured value stands even
    // though an earlier push carried one.
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("seconds");  // -1: none
    const QString push10 = QStringLiteral(
        "PUSH: Received control message: 'PUSH_REPLY,route-gateway 10.214.0.1,ping 10,"
        "ping-restart 60'\r\n");
    const QString config = QStringLiteral("client\r\nkeepalive 15 120\r\nverb 3\r\n");
    QTest::newRow("neither") << "client\r\nverb 1\r\n"
                             << "Initialization Sequence Completed\r\n"
                             << -1;
    QTest::newRow("configured") << config << "" << 15;
    QTest::newRow("configured with dashes and blanks") << "  --ping 7\r\n--ping-restart 60\r\n"
                                                       << "" << 7;
    QTest::newRow("ping-restart alone") << "ping-restart 50\n"
                                        << "" << 25;
    QTest::newRow("pushed over configured")
        << config << QStringLiteral("x\r\n") + push10 + QStringLiteral("y\r\n") << 10;
    QTest::newRow("the last push counts")
        << "" << push10 + QStringLiteral("PUSH: Received control message: 'PUSH_REPLY,ping 4'\n")
        << 4;
    QTest::newRow("a push without one leaves the configured")
        << config
        << push10 + QStringLiteral("PUSH: Received control message: 'PUSH_REPLY,topology subnet'\n")
        << 15;
    // "pings" and "ping-timer-rem" are whole other words, not ping.
    QTest::newRow("a word that only starts like ping") << "pings 5\nping-timer-rem\n"
                                                       << "" << -1;
    QTest::newRow("no line end") << "" << push10.trimmed() << 10;
}

void TestTunnelLiveness::sessionInterval() {
    QFETCH(QString, config);
    QFETCH(QString, log);
    QFETCH(int, seconds);
    QCOMPARE(engine::sessionPingInterval(config, log).value_or(-1), seconds);
}

QTEST_GUILESS_MAIN(TestTunnelLiveness)
#include "tst_tunnel_liveness.moc"
