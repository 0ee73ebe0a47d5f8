// The service's management hub: openvpn's connection and the consoles'
// socket, driven through stand-ins for the two servers. Each line of the
// input is one event:
//   "1+" "2-"    console 1 joins, console 2 leaves (consoles 1 to 3)
//   "3>text"     console 3 sends a line
//   "e+" "e-"    openvpn connects or goes; "x+" another process connects there
//   "e>text"     openvpn sends a line; "x>text" the other process does
//   "s+" "s-"    the service tells the way to the server went, came back
// Properties: openvpn hears only a command a console that is there sent, in
// one of the shapes a console sends; a console hears only openvpn's lines,
// the refusal and the service's news, and no line of openvpn's passes for
// the service's news; nothing goes to a console that is not there; the
// other process is dropped at once and is neither heard nor answered.
#include <algorithm>
#include <cstring>

#include "fuzz_support.h"
#include "management_hub.h"
#include "platform/line_socket.h"
#include "profile/service_contract.h"
#include "support/fake_line_server.h"

namespace {

constexpr pid_t kEngine = 4242;
constexpr pid_t kOther = 4343;

using Server = testing::FakeLineServer;

bool plain(QByteArrayView line) {
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

bool allOf(QByteArrayView text, const char* set) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [set](char c) {
        return c != 0 && std::strchr(set, c) != nullptr;
    });
}

// The shapes of a console's commands, said once more apart from the relay.
bool consoleCommand(QByteArrayView line) {
    static const char* const kDigits = "0123456789";
    static const char* const kBase64 =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    if (!plain(line) || line.size() > 2048) return false;
    if (line == "state on" || line == "state" || line == "hold release") return true;
    if (line.startsWith("bytecount ")) return line.size() <= 15 && allOf(line.sliced(10), kDigits);
    if (line.startsWith("cr-response ")) return allOf(line.sliced(12), kBase64);
    if (!line.startsWith("username \"") && !line.startsWith("password \"")) return false;
    // A realm in quotes, a blank, a value.
    const QList<QByteArray> parts = line.sliced(10).toByteArray().split('"');
    return parts.size() >= 2 && !parts[0].isEmpty() && !parts[0].contains('\\') &&
           parts[1].startsWith(' ') && parts[1].size() + (parts.size() > 2 ? 1 : 0) > 1;
}

// One event of the input, acted on; `engineHeard` is what openvpn received
// before it.
struct Session {
    Session() : engine(new Server), consoles(new Server) {
        hub = std::make_unique<service::ManagementHub>(std::unique_ptr<Server>(engine),
                                                       std::unique_ptr<Server>(consoles));
        hub->expect(kEngine);
    }
    void act(const QByteArray& line) {
        if (line.size() < 2) return;
        const char who = line[0];
        const QByteArray text = line.sliced(2);
        const size_t heardBefore = engine->sent.size();
        if (who >= '1' && who <= '3') {
            const int peer = who - '0';
            if (line[1] == '+') consoles->join(peer, 1000 + peer);
            if (line[1] == '-') consoles->drop(peer);
            if (line[1] == '>') consoles->receive(peer, text);
        } else if (who == 's') {
            const std::string_view news =
                line[1] == '+' ? contract::kWayLostNews : contract::kWayBackNews;
            hub->announce(news);
            told.insert(QByteArray(news.data(), qsizetype(news.size())));
        } else if (who == 'e' || who == 'x') {
            const int peer = who == 'e' ? 1 : 2;
            if (line[1] == '+') engine->join(peer, who == 'e' ? kEngine : kOther);
            if (line[1] == '-') engine->drop(peer);
            if (line[1] == '>') engine->receive(peer, text);
        }
        check(who, line[1], text, heardBefore);
    }
    void check(char who, char what, const QByteArray& text, size_t heardBefore) const {
        // The other process never stays, and never hears anything.
        FUZZ_CHECK(engine->peers.count(2) == 0);
        FUZZ_CHECK(!engine->sentToAbsent && !consoles->sentToAbsent);
        for (size_t i = heardBefore; i < engine->sent.size(); ++i) {
            const auto& [peer, line] = engine->sent[i];
            FUZZ_CHECK(peer == 1);
            // A console's own command, or what consoles asked openvpn to
            // tell them, asked again of an openvpn that joins.
            FUZZ_CHECK((who >= '1' && who <= '3' && what == '>' && line == text) ||
                       (who == 'e' && what == '+' &&
                        (line == "state on" || line.startsWith("bytecount "))));
            FUZZ_CHECK(consoleCommand(line));
        }
        for (const auto& [peer, line] : consoles->sent)
            FUZZ_CHECK(line == service::management::Relay::kRefusal ||
                       line == service::ManagementHub::kStateOnAnswer || told.count(line) ||
                       (engineSaid.count(line) && !line.startsWith(contract::kServiceNewsHead)));
    }

    Server* engine;
    Server* consoles;
    std::unique_ptr<service::ManagementHub> hub;
    std::set<QByteArray> engineSaid;
    std::set<QByteArray> told;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    Session session;
    platform::LineSplitter splitter(4096);
    splitter.feed(input, [&](const QByteArray& line) {
        // What openvpn said is all a console may hear, besides the refusal.
        if (line.startsWith("e>")) session.engineSaid.insert(line.sliced(2));
        session.act(line);
        session.consoles->sent.clear();
        return true;
    });
    return 0;
}
