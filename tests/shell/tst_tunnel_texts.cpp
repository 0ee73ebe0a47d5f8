/*
 * Data-driven Qt tests of the shell's operator-facing texts: the label and colour for each tunnel
 * state, byte counts in binary units, and restart reasons. Each test slot has a matching _data
 * slot. QTest runs the test slot once per row of that table and hands it the row's values through
 * QFETCH.
 */
#include <QTest>

#include "shell/tunnel_texts.h"

using engine::management::TunnelState;
using shell::StateColour;

// These declarations let the two enums be used as column types in addColumn and QFETCH.
Q_DECLARE_METATYPE(engine::management::TunnelState)
Q_DECLARE_METATYPE(shell::StateColour)

class TestTunnelTexts final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stateTextsAndColours_data();
    void stateTextsAndColours();
    void readableBytes_data();
    void readableBytes();
    void restartReasonsInTheOperatorsWords_data();
    void restartReasonsInTheOperatorsWords();
};

void TestTunnelTexts::stateTextsAndColours_data() {
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<StateColour>("colour");
    QTest::newRow("disconnected") << TunnelState::Disconnected << QStringLiteral("未连接")
                                  << StateColour::Grey;
    QTest::newRow("connecting") << TunnelState::Connecting << QStringLiteral("正在连接...")
                                << StateColour::Yellow;
    QTest::newRow("connected") << TunnelState::Connected << QStringLiteral("已连接：10.214.0.2")
                               << StateColour::Green;
    QTest::newRow("reconnecting") << TunnelState::Reconnecting << QStringLiteral("正在重新连接...")
                                  << StateColour::Yellow;
    QTest::newRow("auth failed") << TunnelState::AuthFailed
                                 << QStringLiteral("登录失败：帐号或密码错误") << StateColour::Red;
    QTest::newRow("exited") << TunnelState::Exited << QStringLiteral("已断开") << StateColour::Grey;
}

void TestTunnelTexts::stateTextsAndColours() {
    QFETCH(TunnelState, state);
    QFETCH(QString, text);
    QFETCH(StateColour, colour);
    // The same address is passed for every row, but only the Connected row's expected text
    // contains it.
    QCOMPARE(shell::stateText(state, QStringLiteral("10.214.0.2")), text);
    QCOMPARE(shell::colourOf(state), colour);
}

void TestTunnelTexts::readableBytes_data() {
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << quint64(0) << QStringLiteral("0 B");
    // Byte counts below 1024 are shown whole with a plain B unit and no decimal.
    QTest::newRow("below a KB") << quint64(1023) << QStringLiteral("1023 B");
    QTest::newRow("one KB") << quint64(1024) << QStringLiteral("1.0 KB");
    QTest::newRow("1.5 KB") << quint64(1536) << QStringLiteral("1.5 KB");
    // 1048575 bytes is 1023.999 KB, which rounds to 1024.0 at one decimal, so the expected text
    // steps up to the next unit.
    QTest::newRow("rounds up to a MB") << quint64(1048575) << QStringLiteral("1.0 MB");
    // 3355443 / 1048576 = 3.1999998, which shows as 3.2 MB.
    QTest::newRow("3.2 MB") << quint64(3355443) << QStringLiteral("3.2 MB");
    QTest::newRow("GB") << quint64(5) * 1024 * 1024 * 1024 << QStringLiteral("5.0 GB");
    // 2^64 − 1 divided by 1024^6 is just under 16, so the largest value is expected as 16.0 EB
    // without overflowing.
    QTest::newRow("largest") << ~quint64(0) << QStringLiteral("16.0 EB");
}

void TestTunnelTexts::readableBytes() {
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(shell::readableBytes(bytes), text);
}

void TestTunnelTexts::restartReasonsInTheOperatorsWords_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("said");
    QTest::newRow("ping-restart")
        << QStringLiteral("ping-restart")
        << QStringLiteral("与服务器的连接中断（长时间未收到服务器的数据），正在重新连接...");
    QTest::newRow("connection-reset") << QStringLiteral("connection-reset")
                                      << QStringLiteral("与服务器的连接被断开，正在重新连接...");
    QTest::newRow("tls-error")
        << QStringLiteral("tls-error")
        << QStringLiteral(
               "与服务器的安全握手失败（证书或加密设置不符，或网络不通），正在重新连接...");
    QTest::newRow("server-poll") << QStringLiteral("server-poll")
                                 << QStringLiteral("在限定时间内没有连上服务器，正在重新连接...");
    QTest::newRow("pushed reset") << QStringLiteral("server-pushed-connection-reset")
                                  << QStringLiteral("服务器要求重新连接，正在重新连接...");
    QTest::newRow("signal") << QStringLiteral("SIGUSR1")
                            << QStringLiteral("网络发生变化或电脑从睡眠中唤醒，正在重新连接...");
    // An unrecognised reason falls back to the generic reconnecting sentence instead of echoing
    // the raw word.
    QTest::newRow("unknown word") << QStringLiteral("some-new-reason")
                                  << QStringLiteral("与服务器的连接中断，正在重新连接...");
    // A null reason gets the same generic sentence.
    QTest::newRow("none") << QString() << QStringLiteral("与服务器的连接中断，正在重新连接...");
    // Matching is case-sensitive: the upper-case spelling of a known reason still gets the generic
    // text.
    QTest::newRow("case differs") << QStringLiteral("PING-RESTART")
                                  << QStringLiteral("与服务器的连接中断，正在重新连接...");
}

// openvpn's words never reach the operator.
void TestTunnelTexts::restartReasonsInTheOperatorsWords() {
    QFETCH(QString, reason);
    QFETCH(QString, said);
    QCOMPARE(shell::restartReasonText(reason), said);
}

// The tests need no GUI, so this main builds only a core application. The moc include that follows
// is required because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestTunnelTexts)
#include "tst_tunnel_texts.moc"
