#include "management_relay.h"

#include <algorithm>

namespace service::management {

namespace {
constexpr qsizetype kMaxCommand = 2048;
// Whose command was forwarded by a console that has left since.
constexpr Relay::Peer kGone = -1;

bool isDigits(QByteArrayView text) {
    return !text.isEmpty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `username "REALM" VALUE` or `password "REALM" VALUE`: a realm in quotes,
// without a quote or backslash of its own, then the value as openvpn reads
// one.
bool answer(QByteArrayView line) {
    if (!line.startsWith("username \"") && !line.startsWith("password \"")) return false;
    const QByteArrayView rest = line.sliced(10);
    const qsizetype close = rest.indexOf('"');
    return close > 0 && !rest.first(close).contains('\\') && close + 2 < rest.size() &&
           rest[close + 1] == ' ';
}

// The commands a console sends, and nothing else.
bool relayable(QByteArrayView line) {
    if (line.isEmpty() || line.size() > kMaxCommand) return false;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    if (line == "state on" || line == "state" || line == "hold release") return true;
    if (line.startsWith("bytecount ")) return isDigits(line.sliced(10));
    if (line.startsWith("cr-response ")) {
        const QByteArrayView answer = line.sliced(12);
        return !answer.isEmpty() && std::all_of(answer.begin(), answer.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '+' || c == '/' || c == '=';
        });
    }
    return answer(line);
}
}  // namespace

void Relay::expect(Peer peer, QByteArrayView command) {
    // Of the commands relayed, "state" alone is answered by a list.
    sent_.push_back({peer, command == "state"});
    const auto console = consoles_.find(peer);
    if (console == consoles_.end()) return;
    console->second.awaiting.push_back(command.toByteArray());
    console->second.bytes += command.size();
}

// The oldest command of `peer` is answered.
void Relay::settled(Peer peer) {
    const auto console = consoles_.find(peer);
    if (console == consoles_.end() || console->second.awaiting.empty()) return;
    console->second.bytes -= console->second.awaiting.front().size();
    console->second.awaiting.pop_front();
}

void Relay::answered(QByteArrayView line) {
    if (line.startsWith("password ")) {
        openRequest_.reset();
        question_.reset();
    }
    if (line.startsWith("cr-response ")) question_.reset();
}

void Relay::ownerSent(QByteArrayView line) {
    answered(line);
    expect(kOwner, line);
}

Relay::Command Relay::fromPeer(Peer peer, QByteArrayView line) {
    // Only a console that joined, and is still there, is owed replies.
    const auto console = consoles_.find(peer);
    if (console == consoles_.end() || !relayable(line)) return {Verdict::Refuse, kRefusal};
    if (console->second.awaiting.size() >= kMaxAwaiting ||
        console->second.bytes + line.size() > kMaxAwaitingBytes)
        return {Verdict::Flood, {}};
    answered(line);
    expect(peer, line);
    return {Verdict::Forward, line.toByteArray()};
}

std::vector<Relay::Peer> Relay::route(QByteArrayView line) {
    if (line.startsWith('>')) {
        if (!greeting_ && line.startsWith(">INFO:")) greeting_ = line.toByteArray();
        if (line.startsWith(">PASSWORD:Need ")) openRequest_ = line.toByteArray();
        if (line.startsWith(">PASSWORD:Verification Failed: 'Auth' ['CRV1:") ||
            line.startsWith(">INFOMSG:CR_TEXT:"))
            question_ = line.toByteArray();
        if (line.startsWith(">STATE:") && line.contains(",CONNECTED,")) {
            openRequest_.reset();
            question_.reset();
        }
        std::vector<Peer> all{kOwner};
        for (const auto& [peer, console] : consoles_) all.push_back(peer);
        return all;
    }
    // A reply nobody waits for is the owner's to see.
    if (sent_.empty()) return {kOwner};
    const Sent head = sent_.front();
    // A list ends at "END"; a command refused ends at its one "ERROR:" line.
    if (!head.list || line == "END" || line.startsWith("ERROR:")) {
        sent_.pop_front();
        settled(head.peer);
    }
    if (head.peer == kGone) return {};
    return {head.peer};
}

std::vector<QByteArray> Relay::joined(Peer peer) {
    (void)consoles_.try_emplace(peer);
    std::vector<QByteArray> first;
    if (greeting_) first.push_back(*greeting_);
    if (question_) first.push_back(*question_);
    if (openRequest_) first.push_back(*openRequest_);
    return first;
}

// What it awaits stays in line, to be read off openvpn and dropped.
void Relay::left(Peer peer) {
    if (consoles_.erase(peer) == 0) return;
    for (Sent& sent : sent_)
        if (sent.peer == peer) sent.peer = kGone;
}

void Relay::reset() {
    sent_.clear();
    for (auto& [peer, console] : consoles_) console = Console{};
    greeting_.reset();
    openRequest_.reset();
    question_.reset();
}

std::vector<Relay::Peer> Relay::peers() const {
    std::vector<Peer> all;
    all.reserve(consoles_.size());
    for (const auto& [peer, console] : consoles_) all.push_back(peer);
    return all;
}

size_t Relay::awaiting(Peer peer) const {
    const auto console = consoles_.find(peer);
    return console == consoles_.end() ? 0 : console->second.awaiting.size();
}

}  // namespace service::management
