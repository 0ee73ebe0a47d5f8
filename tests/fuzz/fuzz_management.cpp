// Management interface lines, split at LF as the channel splits them, through
// the parser and the tunnel tracker: no crash, the tunnel reads "已连接" only
// after a CONNECTED line, and a password command comes back intact through
// openvpn's lexer. A line "<< command" stands for a command the console sent.
#include "engine/management_protocol.h"
#include "engine/tunnel_tracker.h"
#include "fuzz_support.h"
#include "platform/line_socket.h"
#include "platform/textfile.h"
#include "shell/tunnel_texts.h"

namespace {

using namespace engine::management;
using shell::readableBytes;
using shell::stateText;
using shell::toolTipText;

// openvpn's command lexer: blanks separate, quotes group, a backslash outside
// single quotes takes the next byte as it is.
QList<QByteArray> lex(const QByteArray& line) {
    QList<QByteArray> tokens;
    QByteArray current;
    bool inToken = false, inDouble = false, inSingle = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!inSingle && c == '\\' && i + 1 < line.size()) {
            current += line[++i];
            inToken = true;
        } else if (!inSingle && c == '"') {
            inDouble = !inDouble;
            inToken = true;
        } else if (!inDouble && c == '\'') {
            inSingle = !inSingle;
            inToken = true;
        } else if (!inDouble && !inSingle && (c == ' ' || c == '\t')) {
            if (inToken) tokens << std::exchange(current, QByteArray());
            inToken = false;
        } else {
            current += c;
            inToken = true;
        }
    }
    if (inToken) tokens << current;
    return tokens;
}

// What a server asks is shown as one plain line of bounded length, and the
// answer to it comes back through openvpn's lexer as the server's own state
// and user name.
void checkText(const Challenge& challenge) {
    FUZZ_CHECK(challenge.text.size() <= kMaxChallengeText);
    for (const QChar c : challenge.text)
        FUZZ_CHECK(c.unicode() >= 0x20 && (c.unicode() < 0x7f || c.unicode() >= 0xa0) &&
                   c.unicode() != 0x2028 && c.unicode() != 0x2029);
}

void checkChallenge(const std::optional<Event>& event) {
    if (!event) return;
    if (const auto* request = std::get_if<PasswordRequest>(&*event);
        request && request->staticChallenge)
        checkText(*request->staticChallenge);
    if (const auto* pending = std::get_if<PendingAuthChallenge>(&*event))
        checkText(pending->prompt);
    const auto* failed = std::get_if<VerificationFailed>(&*event);
    if (!failed || !failed->challenge) return;
    const DynamicChallenge& challenge = *failed->challenge;
    checkText(challenge.prompt);
    const auto user = dynamicUsernameCommand(challenge);
    const auto password = dynamicResponseCommand(challenge, u"1");
    FUZZ_CHECK(user && password);
    const QList<QByteArray> userTokens = lex(*user);
    const QList<QByteArray> passwordTokens = lex(*password);
    FUZZ_CHECK(userTokens.size() == 3 && userTokens[2] == challenge.user);
    FUZZ_CHECK(passwordTokens.size() == 3 &&
               passwordTokens[2] == "CRV1::" + challenge.state + "::1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    Tracker tracker;
    platform::LineSplitter splitter(4096);
    splitter.feed(input, [&](const QByteArray& line) {
        FUZZ_CHECK(!line.contains('\n') && line.size() <= 4096);
        if (line.startsWith("<< ")) {
            tracker.commandSent(line.sliced(3));
            return true;
        }
        checkChallenge(parseLine(line));
        const TunnelState before = tracker.details().state;
        const Tracker::Outcome outcome = tracker.feed(line);
        const TunnelDetails& details = tracker.details();
        const QString text = stateText(details);
        FUZZ_CHECK(!text.isEmpty());
        if (details.state == TunnelState::Connected) {
            FUZZ_CHECK(text.startsWith(QStringLiteral("已连接")));
            if (before != TunnelState::Connected) FUZZ_CHECK(line.contains("CONNECTED"));
        } else {
            FUZZ_CHECK(!text.startsWith(QStringLiteral("已连接")));
            FUZZ_CHECK(details.assignedAddress.isEmpty() && !details.connectedSince.isValid());
        }
        if (outcome.authFailed) FUZZ_CHECK(details.state == TunnelState::AuthFailed);
        FUZZ_CHECK(!toolTipText(details).isEmpty());
        return true;
    });
    FUZZ_CHECK(splitter.buffered() <= 4097);
    tracker.reset();
    FUZZ_CHECK(stateText(tracker.details()) == QStringLiteral("未连接"));

    const QString password =
        platform::decodeAnsi(input.first(std::min<qsizetype>(input.size(), 512)));
    if (const auto line = passwordCommand(u"Auth", password)) {
        FUZZ_CHECK(!line->contains('\n') && !line->contains('\r') && !line->contains('\0'));
        const QList<QByteArray> tokens = lex(*line);
        FUZZ_CHECK(tokens.size() == 3);
        FUZZ_CHECK(tokens[1] == "Auth");
        FUZZ_CHECK(tokens[2] == platform::encodeAnsi(password));
    }
    (void)readableBytes(size * 1234567u);
    return 0;
}
