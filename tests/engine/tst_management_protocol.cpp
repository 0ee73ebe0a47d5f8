/*
 * Tests the management protocol layer without sockets. parseLine turns one line into an event or
 * into nothing. Tracker folds lines and the commands sent into tunnel details and per-line
 * outcomes. Free functions build the credential and challenge commands. describe flattens any
 * event to one line of text so tables can state expected parses as strings, and Session feeds a
 * list of lines into a Tracker, treating lines that begin with "<< " as commands sent and tallying
 * failures, password requests and hold releases.
 */
#include <QTest>

#include "engine/management_protocol.h"
#include "engine/tunnel_tracker.h"
#include "shell/tunnel_texts.h"

using namespace engine::management;
using shell::stateText;
using shell::toolTipText;

namespace {

// Prints the text in angle brackets, then " echo" and " required" for each flag that is set. A
// "PIN" prompt with both flags prints "<PIN> echo required".
QString describe(const Challenge& c) {
    return QStringLiteral("<%1>%2%3")
        .arg(c.text, c.echo ? u" echo" : u"", c.responseRequired ? u" required" : u"");
}

// One line of text per event, so a table can state what a line means.
QString describe(const std::optional<Event>& event) {
    // An empty optional prints "none", the text the rows for refused lines expect.
    if (!event) return QStringLiteral("none");
    // Each alternative of the event variant gets its own branch, and the last branch answers for
    // the one left over.
    return std::visit(
        [](const auto& e) -> QString {
            using T = std::decay_t<decltype(e)>;
            // Prints live or reply, then the time, then name, description, local IPv4 and remote
            // address in brackets, then the port and the local IPv6. Absent fields show as [] and
            // 0.
            if constexpr (std::is_same_v<T, StateReport>)
                return QStringLiteral("%1 %2 %3 [%4] [%5] [%6] %7 [%8]")
                    .arg(e.live ? QStringLiteral("live") : QStringLiteral("reply"))
                    .arg(e.time)
                    .arg(e.name, e.description, e.localIpv4, e.remoteAddress)
                    .arg(e.remotePort)
                    .arg(e.localIpv6);
            else if constexpr (std::is_same_v<T, ByteCount>)
                return QStringLiteral("bytes %1 %2").arg(e.in).arg(e.out);
            else if constexpr (std::is_same_v<T, PasswordRequest>)
                return QStringLiteral("need [%1]%2%3")
                    .arg(e.realm, e.withUsername ? u" user" : u"",
                         e.staticChallenge
                             ? QStringLiteral(" static ") + describe(*e.staticChallenge)
                             : QString());
            else if constexpr (std::is_same_v<T, VerificationFailed>)
                return QStringLiteral("failed [%1]").arg(e.realm) +
                       (e.challenge ? QStringLiteral(" crv1 %1 [%2] [%3]")
                                          .arg(describe(e.challenge->prompt),
                                               QString::fromLatin1(e.challenge->state),
                                               QString::fromUtf8(e.challenge->user))
                                    : QString());
            else if constexpr (std::is_same_v<T, PendingAuthChallenge>)
                return QStringLiteral("pending ") + describe(e.prompt);
            else if constexpr (std::is_same_v<T, Hold>)
                return QStringLiteral("hold");
            else if constexpr (std::is_same_v<T, Fatal>)
                return QStringLiteral("fatal ") + e.message;
            else if constexpr (std::is_same_v<T, Info>)
                return QStringLiteral("info ") + e.message;
            else if constexpr (std::is_same_v<T, LogLine>)
                return QStringLiteral("log %1 %2 %3").arg(e.time).arg(e.flags, e.message);
            else if constexpr (std::is_same_v<T, Reply>)
                return (e.success ? QStringLiteral("success ") : QStringLiteral("error ")) +
                       e.message;
            else if constexpr (std::is_same_v<T, WayNews>)
                return e.lost ? QStringLiteral("way lost") : QStringLiteral("way back");
            else
                return QStringLiteral("end");
        },
        *event);
}

// Feeds lines to a tracker; a line starting with "<< " is a command sent.
struct Session {
    Tracker tracker;
    int authFailures = 0;
    QStringList passwordRealms;
    int holdReleases = 0;
    // Commands go to commandSent with the 3-byte "<< " sliced off, so the tracker knows which
    // answer it is waiting for. Every other line goes to feed, and its outcome is tallied.
    void run(const QList<QByteArray>& lines) {
        for (const QByteArray& line : lines) {
            if (line.startsWith("<< ")) {
                tracker.commandSent(line.sliced(3));
                continue;
            }
            const Tracker::Outcome outcome = tracker.feed(line);
            // Each bool adds 0 or 1, so the counters count lines that reported a failure or asked
            // for a hold release.
            authFailures += outcome.authFailed;
            holdReleases += outcome.holdReleaseWanted;
            if (outcome.passwordRequest) passwordRealms << outcome.passwordRequest->realm;
        }
    }
};

}  // namespace

class TestManagementProtocol final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesLines_data();
    void parsesLines();
    void tracksTheTunnel_data();
    void tracksTheTunnel();
    void keepsConnectionDetails();
    void resetForgetsEverything();
    void credentialCommands_data();
    void credentialCommands();
    void challengeAnswers_data();
    void challengeAnswers();
    void questionIsNoFailure_data();
    void questionIsNoFailure();
};

void TestManagementProtocol::parsesLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("event");
    // Builds a row from a name, the raw line and the expected describe() text.
    auto row = [](const char* name, const QByteArray& line, const char* event) {
        QTest::newRow(name) << line << QString::fromUtf8(event);
    };
    // Lines recorded from openvpn 2.6.14.
    row("connecting reply", "1797120386,CONNECTING,,,,,,",
        "reply 1797120386 CONNECTING [] [] [] 0 []");
    // A ">STATE:" line is a live notification. The same fields without the prefix, as in the row
    // above, are a reply to the state query.
    row("wait", ">STATE:1797120393,WAIT,,,,,,", "live 1797120393 WAIT [] [] [] 0 []");
    row("assign ip", ">STATE:1797120420,ASSIGN_IP,,10.214.0.2,,,,",
        "live 1797120420 ASSIGN_IP [] [10.214.0.2] [] 0 []");
    // The port is parsed as a number, and a missing port shows as 0.
    row("connected", ">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,",
        "live 1797120420 CONNECTED [SUCCESS] [10.214.0.2] [10.213.0.1] 1194 []");
    row("reconnecting", ">STATE:1797120424,RECONNECTING,SIGUSR1,,,,,",
        "live 1797120424 RECONNECTING [SIGUSR1] [] [] 0 []");
    row("exiting auth", ">STATE:1797120412,EXITING,auth-failure,,,,,",
        "live 1797120412 EXITING [auth-failure] [] [] 0 []");
    row("bytecount", ">BYTECOUNT:2063,1017", "bytes 2063 1017");
    // The service's own news beside openvpn's.
    row("way lost", ">SERVICE:WAY,LOST", "way lost");
    row("way back", ">SERVICE:WAY,BACK", "way back");
    // "username/password" sets the user flag. A request for a bare password, as for the private
    // key below, lacks it.
    row("need auth", ">PASSWORD:Need 'Auth' username/password", "need [Auth] user");
    row("verification failed", ">PASSWORD:Verification Failed: 'Auth'", "failed [Auth]");
    row("hold", ">HOLD:Waiting for hold release:0", "hold");
    row("info", ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info",
        "info OpenVPN Management Interface Version 5 -- type 'help' for more info");
    row("success", "SUCCESS: real-time state notification set to ON",
        "success real-time state notification set to ON");
    row("error", "ERROR: unknown command, enter 'help' for more options",
        "error unknown command, enter 'help' for more options");
    row("end", "END", "end");
    // Other shapes the management notes give.
    row("all nine fields",
        ">STATE:1700000000,CONNECTED,SUCCESS,10.8.0.6,198.51.100.7,443,192.168.1.5,51000,fd00::6",
        "live 1700000000 CONNECTED [SUCCESS] [10.8.0.6] [198.51.100.7] 443 [fd00::6]");
    // Fields beyond the ninth are ignored and do not cause the line to be dropped.
    row("extra fields", ">STATE:1700000000,CONNECTED,SUCCESS,10.8.0.6,198.51.100.7,443,,,,new,more",
        "live 1700000000 CONNECTED [SUCCESS] [10.8.0.6] [198.51.100.7] 443 []");
    row("two fields", ">STATE:1700000000,WAIT", "live 1700000000 WAIT [] [] [] 0 []");
    // Unknown uppercase names are kept as reported, while the lowercase "connected" among the
    // refused lines gives nothing.
    row("unknown name", ">STATE:1700000000,FUTURE_STATE,,,,,,",
        "live 1700000000 FUTURE_STATE [] [] [] 0 []");
    // The largest unsigned 64-bit count is accepted. One more, among the refused lines, is not.
    row("bytecount max", ">BYTECOUNT:18446744073709551615,0", "bytes 18446744073709551615 0");
    row("private key", ">PASSWORD:Need 'Private Key' password", "need [Private Key]");
    row("key failed", ">PASSWORD:Verification Failed: 'Private Key'", "failed [Private Key]");
    row("custom reason", ">PASSWORD:Verification Failed: 'custom server-generated string'",
        "failed [custom server-generated string]");
    row("fatal", ">FATAL:Cannot open TUN/TAP dev /dev/net/tun",
        "fatal Cannot open TUN/TAP dev /dev/net/tun");
    row("log", ">LOG:1700000000,W,route add failed, using ip",
        "log 1700000000 W route add failed, using ip");
    row("crlf kept out", ">HOLD:x", "hold");

    // Challenges, as openvpn 2.6.14 writes them (the lab's server and the
    // management notes).
    row("static echo", ">PASSWORD:Need 'Auth' username/password SC:1,Please enter token PIN",
        "need [Auth] user static <Please enter token PIN> echo required");
    row("static masked", ">PASSWORD:Need 'Auth' username/password SC:0,PIN",
        "need [Auth] user static <PIN> required");
    row("static utf-8",
        ">PASSWORD:Need 'Auth' username/password SC:1,\xe8\xaf\xb7\xe8\xbe\x93\xe5\x85\xa5 PIN",
        "need [Auth] user static <请输入 PIN> echo required");
    // Text that is not valid UTF-8 is read as GBK and gives the same prompt as the UTF-8 row.
    row("static gbk", ">PASSWORD:Need 'Auth' username/password SC:0,\xc7\xeb\xca\xe4\xc8\xeb PIN",
        "need [Auth] user static <请输入 PIN> required");
    row("static empty text", ">PASSWORD:Need 'Auth' username/password SC:0,",
        "need [Auth] user static <> required");
    // Everything after the first comma is the text, commas and colons included.
    row("static text with commas and colons", ">PASSWORD:Need 'Auth' username/password SC:1,a,b: c",
        "need [Auth] user static <a,b: c> echo required");
    // What the server writes cannot break the dialog: control characters
    // become blanks, direction marks go.
    row("static control characters",
        ">PASSWORD:Need 'Auth' username/password SC:1,a\tb\x1b[31mc\x7f\xe2\x80\xae"
        "d",
        "need [Auth] user static <a b [31mc d> echo required");
    // The fields are flags, state, base64 user and text. R marks a response required, E marks
    // echo, and the decoded user appears last.
    row("crv1",
        ">PASSWORD:Verification Failed: 'Auth' "
        "['CRV1:R,E:Om01u7Fh4LrGBS7uh0SWmzwabUiGiW6l:Y3Ix:Please enter token PIN']",
        "failed [Auth] crv1 <Please enter token PIN> echo required "
        "[Om01u7Fh4LrGBS7uh0SWmzwabUiGiW6l] [cr1]");
    // Empty flags give neither mark. The text is the last field, so it keeps its own colon.
    row("crv1 no flags, colon in text",
        ">PASSWORD:Verification Failed: 'Auth' ['CRV1::st:YWxpY2U=:Code: 1 of 2']",
        "failed [Auth] crv1 <Code: 1 of 2> [st] [alice]");
    row("crv1 gbk text, utf-8 user",
        ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R:s:5byg5LiJ:\xc7\xeb\xca\xe4\xc8\xeb']",
        "failed [Auth] crv1 <请输入> required [s] [张三]");
    // An unknown flag is skipped and does not refuse the challenge.
    row("crv1 unknown flag", ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R,X,E:s:YQ==:t']",
        "failed [Auth] crv1 <t> echo required [s] [a]");
    // A reason that is no usable question is a failed login.
    row("crv1 bad base64", ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R:s:***:t']",
        "failed [Auth]");
    row("crv1 empty state", ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R::YQ==:t']",
        "failed [Auth]");
    row("crv1 blank in state", ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R:a b:YQ==:t']",
        "failed [Auth]");
    // A user whose decoded bytes hold a line break is refused, so the failure is reported with no
    // question.
    row("crv1 user with a line break",
        ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R:s:YQpzdGF0ZQ==:t']", "failed [Auth]");
    row("crv1 too few fields", ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R:s:YQ==']",
        "failed [Auth]");
    row("crv1 unclosed", ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R:s:YQ==:t",
        "failed [Auth]");
    row("other reason", ">PASSWORD:Verification Failed: 'Auth' ['account locked']",
        "failed [Auth]");
    // CR_TEXT carries flags and text the same way and becomes a pending challenge.
    row("cr text", ">INFOMSG:CR_TEXT:R,E:Enter your TOTP code",
        "pending <Enter your TOTP code> echo required");
    row("cr text no flags", ">INFOMSG:CR_TEXT::Press OK to go on", "pending <Press OK to go on>");

    // Not used by the console, or malformed: nothing.
    for (const char* line :
         {"",
          ">",
          ">:",
          "SUCCESS",
          "END ",
          "hello",
          "\x01\x02\xff",
          ">ECHO:1101519562,forget-passwords",
          ">BYTECOUNT_CLI:1,2,3",
          ">NEED-OK:Need 'token-insertion-request' confirmation MSG:x",
          ">PASSWORD:Auth-Token:foobar",
          ">PASSWORD:Verification Failed: ['CRV1:R,E:Om01u7Fh4LrGBS7uh0SWmzwabUiGiW6l:Y3Ix:Please "
          "enter token PIN']",
          ">PASSWORD:Need 'Auth' username/password SC:2,PIN",
          ">PASSWORD:Need 'Auth' username/password SC:1PIN",
          ">PASSWORD:Need 'Auth' username/password SC:",
          ">PASSWORD:Need 'Auth' password SC:1,PIN",
          ">INFOMSG:WEB_AUTH::https://example.com/",
          ">INFOMSG:CR_TEXT",
          ">PASSWORD:Need 'Auth",
          ">PASSWORD:Need '' password",
          ">PASSWORD:Need 'Auth' pin",
          ">STATE:",
          ">STATE:1700000000",
          ">STATE:abc,CONNECTED",
          ">STATE:-1,CONNECTED",
          ">STATE:+1,CONNECTED",
          ">STATE: 1,CONNECTED",
          ">STATE:1700000000,connected",
          ">STATE:1700000000,CONNECTED,SUCCESS,10.214.0.256,10.213.0.1,1194",
          ">STATE:1700000000,CONNECTED,SUCCESS,10.214.0,10.213.0.1,1194",
          ">STATE:1700000000,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,65536",
          ">STATE:1700000000,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,-5",
          ">STATE:1700000000,CONNECTED,SUCCESS,10.214.0.2,bad host,1194",
          ">STATE:99999999999999999999,CONNECTED",
          ">STATE:253402300800,CONNECTED",
          ">BYTECOUNT:1",
          ">BYTECOUNT:,",
          ">BYTECOUNT:-1,2",
          ">BYTECOUNT:1,2,3",
          ">BYTECOUNT:18446744073709551616,0",
          ">BYTECOUNT:1 ,2",
          ">LOG:x,W,y",
          ">SERVICE:WAY,lost",
          ">SERVICE:WAY,LOST ",
          ">SERVICE:WAY",
          " 1700000000,WAIT",
          "1700000000 WAIT"}) {
        // Refused lines include a time with a sign or blank, a port above 65535 or negative, an
        // IPv4 address with an octet over 255 or only three parts, a count of 2^64, a trailing
        // blank after END or LOST, and an SC mode other than 0 or 1. Each row is named after the
        // line's first 40 characters, read as Latin-1 so any byte prints.
        QTest::newRow(qPrintable(QStringLiteral("none: ") + QString::fromLatin1(line).left(40)))
            << QByteArray(line) << QStringLiteral("none");
    }
}

void TestManagementProtocol::parsesLines() {
    QFETCH(QByteArray, line);
    QFETCH(QString, event);
    // parseLine yields an optional event, and describe prints "none" when it is empty.
    QCOMPARE(describe(parseLine(line)), event);
}

void TestManagementProtocol::tracksTheTunnel_data() {
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("authFailures");

    // With no lines at all the tracker reads as not connected.
    QTest::newRow("nothing yet") << QList<QByteArray>{} << QStringLiteral("未连接") << 0;
    QTest::newRow("connect")
        << QList<QByteArray>{">STATE:1797120420,WAIT,,,,,,", ">STATE:1797120420,AUTH,,,,,,",
                             ">STATE:1797120420,ASSIGN_IP,,10.214.0.2,,,,",
                             ">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,"}
        << QStringLiteral("已连接：10.214.0.2") << 0;
    // Each of these states after a connection reads as connecting again, so the text no longer
    // shows the old address.
    for (const char* name : {"CONNECTING", "WAIT", "AUTH", "GET_CONFIG", "ASSIGN_IP", "ADD_ROUTES",
                             "TCP_CONNECT", "RESOLVE", "AUTH_PENDING"})
        QTest::newRow(name) << QList<QByteArray>{">STATE:1,CONNECTED,SUCCESS,10.8.0.2,,,,",
                                                 ">STATE:2," + QByteArray(name) + ",,,,,,"}
                            << QStringLiteral("正在连接...") << 0;
    // Without an IPv4 address, the IPv6 address is shown.
    QTest::newRow("connected without IPv4")
        << QList<QByteArray>{">STATE:1,CONNECTED,SUCCESS,,203.0.113.1,1194,,,fd00::2"}
        << QStringLiteral("已连接：fd00::2") << 0;
    QTest::newRow("restart") << QList<QByteArray>{">STATE:1,CONNECTED,SUCCESS,10.8.0.2,,,,",
                                                  ">STATE:2,RECONNECTING,SIGUSR1,,,,,"}
                             << QStringLiteral("正在重新连接...") << 0;
    QTest::newRow("stopped") << QList<QByteArray>{">STATE:1,CONNECTED,SUCCESS,10.8.0.2,,,,",
                                                  ">STATE:2,EXITING,SIGTERM,,,,,"}
                             << QStringLiteral("已断开") << 0;
    // As openvpn reports a wrong password: both lines, one failure.
    QTest::newRow("wrong password")
        << QList<QByteArray>{">STATE:1797120412,WAIT,,,,,,", ">STATE:1797120412,AUTH,,,,,,",
                             ">PASSWORD:Verification Failed: 'Auth'",
                             ">STATE:1797120412,EXITING,auth-failure,,,,,"}
        << QStringLiteral("登录失败：帐号或密码错误") << 1;
    // RECONNECTING with auth-failure counts as a failure on its own, with no PASSWORD line.
    QTest::newRow("auth retry") << QList<QByteArray>{">STATE:1,AUTH,,,,,,",
                                                     ">STATE:2,RECONNECTING,auth-failure,,,,,"}
                                << QStringLiteral("登录失败：帐号或密码错误") << 1;
    // The failure count stays at one, but the text follows the next state.
    QTest::newRow("retry after failure")
        << QList<QByteArray>{">STATE:2,RECONNECTING,auth-failure,,,,,", ">STATE:3,WAIT,,,,,,"}
        << QStringLiteral("正在连接...") << 1;
    // A refused login that answered a challenge: the response was wrong,
    // not the account.
    const QString wrongResponse = QStringLiteral("登录失败：验证码（应答）错误，请重新输入");
    const QByteArray failed = ">PASSWORD:Verification Failed: 'Auth'";
    // A password command starting with SCRV1 marks the login as answering a static challenge, so
    // the refusal names the response and not the account.
    QTest::newRow("static response refused")
        << QList<QByteArray>{"<< username \"Auth\" \"alice\"",
                             "<< password \"Auth\" \"SCRV1:czNjcmV0:MjI=\"", failed,
                             ">STATE:2,RECONNECTING,auth-failure,,,,,"}
        << wrongResponse << 1;
    // Answering a CRV1 question with a CRV1 password has the same effect.
    QTest::newRow("answer to the server's question refused")
        << QList<QByteArray>{">PASSWORD:Verification Failed: 'Auth' ['CRV1:R:st1:YWxpY2U=:Code']",
                             ">PASSWORD:Need 'Auth' username/password",
                             "<< password \"Auth\" \"CRV1::st1::11\"", failed}
        << wrongResponse << 1;
    // A cr-response sent during AUTH_PENDING, followed by an auth-failure exit, is a refused
    // response.
    QTest::newRow("held login's response refused")
        << QList<QByteArray>{">STATE:1,AUTH_PENDING,60,,,,,",
                             "<< cr-response MTE=", ">STATE:2,EXITING,auth-failure,,,,,"}
        << wrongResponse << 1;
    // The account typed after a refused response is the account again.
    QTest::newRow("password refused after a response")
        << QList<QByteArray>{"<< password \"Auth\" \"CRV1::st1::11\"", failed,
                             ">STATE:2,WAIT,,,,,,", "<< password \"Auth\" \"s3cret\"", failed}
        << QStringLiteral("登录失败：帐号或密码错误") << 2;
    // The CONNECTED state after the response clears the mark, so the later auth-failure counts as
    // the account's.
    QTest::newRow("a response with the connection kept is no refusal")
        << QList<QByteArray>{"<< password \"Auth\" \"SCRV1:czNjcmV0:MjI=\"",
                             ">STATE:2,CONNECTED,SUCCESS,10.8.0.2,,,,",
                             ">STATE:3,RECONNECTING,auth-failure,,,,,"}
        << QStringLiteral("登录失败：帐号或密码错误") << 1;
    // Only the Auth realm counts as an account failure. A refused key password leaves the text on
    // connecting and the count at zero.
    QTest::newRow("key password failure is not the account")
        << QList<QByteArray>{">STATE:1,AUTH,,,,,,", ">PASSWORD:Verification Failed: 'Private Key'"}
        << QStringLiteral("正在连接...") << 0;
    QTest::newRow("unknown state keeps the last")
        << QList<QByteArray>{">STATE:1,CONNECTED,SUCCESS,10.8.0.2,,,,",
                             ">STATE:2,FUTURE_STATE,,,,,,"}
        << QStringLiteral("已连接：10.8.0.2") << 0;
    // An octet of 999 makes the line no state report at all, so the tracker stays on WAIT.
    QTest::newRow("malformed connected line")
        << QList<QByteArray>{">STATE:1,WAIT,,,,,,", ">STATE:2,CONNECTED,SUCCESS,10.8.0.999,,,,"}
        << QStringLiteral("正在连接...") << 0;
    // The plain lines count only as the answer to "state".
    QTest::newRow("state reply")
        << QList<QByteArray>{"<< state on",
                             "<< state",
                             "<< bytecount 5",
                             "SUCCESS: real-time state notification set to ON",
                             "1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,",
                             "END",
                             "SUCCESS: bytecount interval changed"}
        << QStringLiteral("已连接：10.214.0.2") << 0;
    // A plain line with no state query outstanding is ignored.
    QTest::newRow("plain line without a query")
        << QList<QByteArray>{"1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,"}
        << QStringLiteral("未连接") << 0;
    // END closes the reply, so the plain CONNECTED line after it is ignored and WAIT stands.
    QTest::newRow("plain line after the reply ended")
        << QList<QByteArray>{"<< state", "1,WAIT,,,,,,", "END",
                             "2,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,"}
        << QStringLiteral("正在连接...") << 0;
    // An ERROR answer ends the wait for the reply as well.
    QTest::newRow("plain line after a refused query")
        << QList<QByteArray>{"<< state", "ERROR: unknown command",
                             "2,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,"}
        << QStringLiteral("未连接") << 0;
    // Live lines may come inside the reply. The live CONNECTED arrives after the reply's WAIT and
    // wins.
    QTest::newRow("live lines inside the reply")
        << QList<QByteArray>{"<< state", ">BYTECOUNT:1,2", "1,WAIT,,,,,,",
                             ">STATE:2,CONNECTED,SUCCESS,10.214.0.2,,,,", "END"}
        << QStringLiteral("已连接：10.214.0.2") << 0;
}

void TestManagementProtocol::tracksTheTunnel() {
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, text);
    QFETCH(int, authFailures);
    Session session;
    session.run(lines);
    QCOMPARE(stateText(session.tracker.details()), text);
    QCOMPARE(session.authFailures, authFailures);
}

void TestManagementProtocol::keepsConnectionDetails() {
    Session session;
    session.run({">PASSWORD:Need 'Auth' username/password", ">HOLD:Waiting for hold release:0",
                 ">STATE:1797120420,CONNECTED,SUCCESS,10.214.0.2,10.213.0.1,1194,,",
                 ">BYTECOUNT:1536,3355443"});
    // One password request and one hold come from the two lines.
    QCOMPARE(session.passwordRealms, QStringList{QStringLiteral("Auth")});
    QCOMPARE(session.holdReleases, 1);
    // The reference stays bound to the tracker's details, so the checks after the restart below
    // see the updated values.
    const TunnelDetails& d = session.tracker.details();
    QCOMPARE(d.state, TunnelState::Connected);
    QCOMPARE(d.engineState, QStringLiteral("CONNECTED"));
    QCOMPARE(d.remoteAddress, QStringLiteral("10.213.0.1"));
    QCOMPARE(d.remotePort, 1194);
    // connectedSince takes the time from the CONNECTED report.
    QCOMPARE(d.connectedSince.toSecsSinceEpoch(), 1797120420);
    const QString tip = toolTipText(d);
    QVERIFY2(tip.startsWith(QStringLiteral("已连接：10.214.0.2\n")), qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("服务器：10.213.0.1:1194")), qPrintable(tip));
    // 1536 bytes in is 1536/1024 = 1.5 KB. 3355443 bytes out is 3355443/1048576, about 3.2 MB.
    QVERIFY2(tip.contains(QStringLiteral("接收：1.5 KB，发送：3.2 MB")), qPrintable(tip));
    QVERIFY2(tip.contains(d.connectedSince.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
             qPrintable(tip));
    QVERIFY(!tip.contains(QStringLiteral("DNS")));
    // setNameServers takes the list only while connected. It returns true here and false after the
    // restart below.
    QVERIFY(session.tracker.setNameServers({QStringLiteral("10.214.0.53"), QStringLiteral("::1")}));
    QVERIFY2(toolTipText(d).contains(QStringLiteral("\nDNS服务器：10.214.0.53, ::1\n")),
             qPrintable(toolTipText(d)));

    // A restart drops what belonged to the connection; traffic counts on.
    session.run({">STATE:1797120424,RECONNECTING,SIGUSR1,,,,,"});
    QVERIFY(d.remoteAddress.isEmpty());
    QVERIFY(!d.connectedSince.isValid());
    QCOMPARE(d.bytesIn, 1536u);
    QVERIFY(!toolTipText(d).contains(QStringLiteral("服务器")));
    QVERIFY(d.nameServers.isEmpty());
    // Name servers belong to a connection: none are taken without one.
    QVERIFY(!session.tracker.setNameServers({QStringLiteral("10.214.0.53")}));
}

void TestManagementProtocol::resetForgetsEverything() {
    Session session;
    session.run({"<< state", ">STATE:1,CONNECTED,SUCCESS,10.8.0.2,203.0.113.1,1194,,",
                 ">BYTECOUNT:5,6", ">FATAL:gone"});
    // reset returns an outcome like feed does. stateChanged is set because the tunnel was
    // connected.
    const Tracker::Outcome outcome = session.tracker.reset();
    QVERIFY(outcome.stateChanged);
    QCOMPARE(session.tracker.details().state, TunnelState::Disconnected);
    // Unlike a restart, reset clears the byte counts too.
    QCOMPARE(session.tracker.details().bytesIn, 0u);
    QCOMPARE(toolTipText(session.tracker.details()), QStringLiteral("未连接"));
    // The "state" sent before the reset no longer waits for an answer.
    session.run({"1,CONNECTED,SUCCESS,10.8.0.2,,,,"});
    QCOMPARE(session.tracker.details().state, TunnelState::Disconnected);
}

void TestManagementProtocol::credentialCommands_data() {
    QTest::addColumn<QString>("realm");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("password");  // empty: refused
    auto row = [](const char* name, const QString& realm, const QString& value,
                  const QByteArray& line) { QTest::newRow(name) << realm << value << line; };
    const QString auth = QStringLiteral("Auth");
    // Each row gives the expected password line. The username line is checked as the same bytes
    // with the first word swapped.
    row("plain", auth, QStringLiteral("s3cret"), R"(password "Auth" "s3cret")");
    row("quote", auth, QStringLiteral("a\"b"), R"(password "Auth" "a\"b")");
    row("backslash", auth, QStringLiteral("a\\b"), R"(password "Auth" "a\\b")");
    row("trailing backslash", auth, QStringLiteral("ab\\"), R"(password "Auth" "ab\\")");
    // Each backslash and each quote gets its own backslash, so \" becomes \\\".
    row("escaped quote", auth, QStringLiteral("\\\""), R"(password "Auth" "\\\"")");
    row("blanks", auth, QStringLiteral(" a  b "), R"(password "Auth" " a  b ")");
    row("single quotes", auth, QStringLiteral("it's"), R"(password "Auth" "it's")");
    row("empty", auth, QString(), R"(password "Auth" "")");
    row("gbk", auth, QStringLiteral("密码"), "password \"Auth\" \"\xc3\xdc\xc2\xeb\"");
    // This character's second GBK byte is 0x5c, the backslash. It is doubled like any backslash,
    // and the first byte is kept.
    row("gbk trail byte 5c", auth, QStringLiteral("乗"), "password \"Auth\" \"\x81\\\\\"");
    row("other realm", QStringLiteral("Private Key"), QStringLiteral("k"),
        R"(password "Private Key" "k")");
    // Line breaks and other control characters are refused: LF, CR, tab, NUL, DEL, NEL and the
    // line separator.
    row("line feed", auth, QStringLiteral("a\nb"), "");
    row("carriage return", auth, QStringLiteral("a\rb"), "");
    row("tab", auth, QStringLiteral("a\tb"), "");
    row("nul", auth, QString(QChar(0)), "");
    row("delete", auth, QString(QChar(0x7f)), "");
    row("next line", auth, QString(QChar(0x85)), "");
    row("line separator", auth, QString(QChar(0x2028)), "");
    // A value that GBK cannot hold, such as the emoji or a lone surrogate, is refused and not
    // replaced.
    row("not in GBK", auth, QStringLiteral("😀"), "");
    row("lone surrogate", auth, QString(QChar(0xd800)), "");
    // The realm is checked as well: a line feed in it, or an empty realm, refuses both commands.
    row("realm with line feed", QStringLiteral("Auth\nstate"), QStringLiteral("x"), "");
    row("empty realm", QString(), QStringLiteral("x"), "");
}

void TestManagementProtocol::credentialCommands() {
    QFETCH(QString, realm);
    QFETCH(QString, value);
    QFETCH(QByteArray, password);
    // Both builders get the same realm and value and must agree on refusal.
    const auto passwordLine = passwordCommand(realm, value);
    const auto userLine = usernameCommand(realm, value);
    if (password.isEmpty()) {
        QVERIFY(!passwordLine);
        QVERIFY(!userLine);
        return;
    }
    QVERIFY(passwordLine && userLine);
    QCOMPARE(*passwordLine, password);
    // "password" is 8 bytes. Slicing it off and putting "username" in front gives the expected
    // username line.
    QCOMPARE(*userLine, "username" + password.sliced(8));
}

void TestManagementProtocol::challengeAnswers_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("response");
    QTest::addColumn<QByteArray>("sent");  // empty: refused
    auto row = [](const char* name, const char* kind, const QString& password,
                  const QString& response, const QByteArray& sent) {
        QTest::newRow(name) << QString::fromLatin1(kind) << password << response << sent;
    };
    const QString pw = QStringLiteral("s3cret");
    // The static answer is SCRV1, then the password and the response, each base64 of its GBK
    // bytes, separated by colons. An empty response leaves the last field empty.
    row("static", "static", pw, QStringLiteral("123456"),
        R"(password "Auth" "SCRV1:czNjcmV0:MTIzNDU2")");
    row("static empty response", "static", pw, QString(), R"(password "Auth" "SCRV1:czNjcmV0:")");
    // Typed values go as GBK, as the account does.
    row("static gbk", "static", QStringLiteral("密码"), QStringLiteral("是"),
        R"(password "Auth" "SCRV1:w9zC6w==:ysc=")");
    // A line break in the response, or a password GBK cannot hold, refuses the whole command.
    row("static line break", "static", pw, QStringLiteral("12\n34"), "");
    row("static not in GBK", "static", QStringLiteral("😀"), QStringLiteral("1"), "");
    // The dynamic answer is CRV1, empty flags, the server's state, an empty user field, then the
    // response as typed, escaped for the quotes.
    row("dynamic", "dynamic", QString(), QStringLiteral("8675309"),
        R"(password "Auth" "CRV1::Om01u7Fh::8675309")");
    row("dynamic quote and backslash", "dynamic", QString(), QStringLiteral("a\"b\\"),
        "password \"Auth\" \"CRV1::Om01u7Fh::a\\\"b\\\\\"");
    row("dynamic empty", "dynamic", QString(), QString(), R"(password "Auth" "CRV1::Om01u7Fh::")");
    row("dynamic line break", "dynamic", QString(), QStringLiteral("1\nsignal SIGTERM"), "");
    // The pending answer is cr-response followed by the base64 of the response's GBK bytes.
    // Control characters refuse it.
    row("pending", "pending", QString(), QStringLiteral("Hallo Welt!"),
        "cr-response SGFsbG8gV2VsdCE=");
    row("pending gbk", "pending", QString(), QStringLiteral("是"), "cr-response ysc=");
    row("pending control", "pending", QString(), QStringLiteral("a\x1b"), "");
}

void TestManagementProtocol::challengeAnswers() {
    QFETCH(QString, kind);
    QFETCH(QString, password);
    QFETCH(QString, response);
    QFETCH(QByteArray, sent);
    // The server's state and user come back byte for byte.
    const auto challenge = parseDynamicChallenge("CRV1:R:Om01u7Fh:cSJc:PIN");
    QVERIFY(challenge);
    QCOMPARE(challenge->user, QByteArray("q\"\\"));
    // The user's quote and backslash are each escaped in the username command.
    QCOMPARE(*dynamicUsernameCommand(*challenge), QByteArray("username \"Auth\" \"q\\\"\\\\\""));
    // kind picks one of three builders. Anything other than static or dynamic takes the pending
    // one.
    const platform::Result<QByteArray> line =
        kind == u"static"    ? staticResponseCommand(password, response)
        : kind == u"dynamic" ? dynamicResponseCommand(*challenge, response)
                             : pendingResponseCommand(response);
    if (sent.isEmpty()) {
        QVERIFY(!line);
        return;
    }
    // On refusal, detail() says why, and it is printed if the check fails.
    QVERIFY2(line, qPrintable(line.detail()));
    QCOMPARE(*line, sent);
}

// A server's question is the login going on, not a failed one; a request
// for the account after it answers that question once.
void TestManagementProtocol::questionIsNoFailure_data() {
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("authFailures");
    QTest::addColumn<QStringList>("questions");  // per request for the account
    const QByteArray crv1 = ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R,E:st:YWxpY2U=:Code']";
    const QByteArray need = ">PASSWORD:Need 'Auth' username/password";
    // The CRV1 question arrives after the first request, so that request asks nothing and the next
    // one asks "Code". No failure is counted.
    QTest::newRow("question, asked again")
        << QList<QByteArray>{need, crv1, ">STATE:1,RECONNECTING,auth-failure,,,,,", need}
        << QStringLiteral("正在连接...") << 0 << QStringList{QString(), QStringLiteral("Code")};
    // No command is recorded here, so the later refusal counts as the account's, and the request
    // after it asks nothing.
    QTest::newRow("question, then the answer refused")
        << QList<QByteArray>{crv1, need, ">PASSWORD:Verification Failed: 'Auth'",
                             ">STATE:2,RECONNECTING,auth-failure,,,,,", need}
        << QStringLiteral("登录失败：帐号或密码错误") << 1
        << QStringList{QStringLiteral("Code"), QString()};
    // A request carrying a static challenge does not take the waiting dynamic question. With no
    // state line, the text stays not connected.
    QTest::newRow("a static challenge leaves the question for later")
        << QList<QByteArray>{crv1, need + " SC:1,PIN"} << QStringLiteral("未连接") << 0
        << QStringList{QString()};
    // A CR_TEXT during AUTH_PENDING is a question too, reported as a pending challenge and not
    // with a request.
    QTest::newRow("pending login")
        << QList<QByteArray>{">STATE:1,AUTH_PENDING,60,,,,,", ">INFOMSG:CR_TEXT:R:TOTP"}
        << QStringLiteral("正在连接...") << 0 << QStringList{QStringLiteral("TOTP")};
}

void TestManagementProtocol::questionIsNoFailure() {
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, text);
    QFETCH(int, authFailures);
    QFETCH(QStringList, questions);
    Tracker tracker;
    int failures = 0;
    QStringList asked;
    // Lines go straight to feed, so no command is ever recorded in these rows.
    for (const QByteArray& line : lines) {
        const Tracker::Outcome outcome = tracker.feed(line);
        failures += outcome.authFailed;
        if (outcome.passwordRequest)
            asked << (outcome.dynamicChallenge ? outcome.dynamicChallenge->prompt.text : QString());
        if (outcome.pendingAuthChallenge) asked << outcome.pendingAuthChallenge->text;
    }
    QCOMPARE(stateText(tracker.details()), text);
    QCOMPARE(failures, authFailures);
    QCOMPARE(asked, questions);
}

QTEST_GUILESS_MAIN(TestManagementProtocol)
#include "tst_management_protocol.moc"
