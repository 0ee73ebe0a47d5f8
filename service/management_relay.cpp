#include "management_relay.h"

#include <algorithm>

namespace service::management {

namespace {
constexpr qsizetype kMaxCommand = 2048;
constexpr size_t kMaxPending = 64;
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
    pending_.push_back({peer, command == "state"});
    if (pending_.size() > kMaxPending) pending_.pop_front();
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
    const bool present = std::find(peers_.begin(), peers_.end(), peer) != peers_.end();
    if (!present || !relayable(line)) return {false, QByteArray(kRefusal)};
    answered(line);
    expect(peer, line);
    return {true, line.toByteArray()};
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
        all.insert(all.end(), peers_.begin(), peers_.end());
        return all;
    }
    // A reply nobody waits for is the owner's to see.
    if (pending_.empty()) return {kOwner};
    const Pending head = pending_.front();
    // A list ends at "END"; a command refused ends at its one "ERROR:" line.
    if (!head.list || line == "END" || line.startsWith("ERROR:")) pending_.pop_front();
    if (head.peer == kGone) return {};
    return {head.peer};
}

std::vector<QByteArray> Relay::joined(Peer peer) {
    if (std::find(peers_.begin(), peers_.end(), peer) == peers_.end()) peers_.push_back(peer);
    std::vector<QByteArray> first;
    if (greeting_) first.push_back(*greeting_);
    if (question_) first.push_back(*question_);
    if (openRequest_) first.push_back(*openRequest_);
    return first;
}

void Relay::left(Peer peer) {
    peers_.erase(std::remove(peers_.begin(), peers_.end(), peer), peers_.end());
    for (Pending& pending : pending_)
        if (pending.peer == peer) pending.peer = kGone;
}

void Relay::reset() {
    pending_.clear();
    greeting_.reset();
    openRequest_.reset();
    question_.reset();
}

}  // namespace service::management
