#pragma once

// A line server whose peers a test makes up: who joins, as which process
// and user, and what each sends; what the code under test sends and drops is
// kept. A deaf peer is dropped at the first line sent to it, as the real
// server drops one that leaves too much unread.

#include <QByteArray>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/line_server.h"

namespace testing {

class FakeLineServer final : public platform::LineServer {
public:
    platform::Result<void> listen(const QString& /*path*/, Access /*access*/) override {
        return platform::Result<void>::success();
    }
    void close() override {
        while (!peers.empty()) drop(peers.begin()->first);
    }
    bool isListening() const override { return true; }
    platform::Result<void> sendLine(int peer, const QByteArray& line) override {
        if (peers.count(peer) == 0) {
            sentToAbsent = true;
            return platform::Result<void>::failure(platform::Failure::NotConnected);
        }
        if (deaf.count(peer)) {
            drop(peer);
            return platform::Result<void>::failure(platform::Failure::NotConnected);
        }
        sent.emplace_back(peer, line);
        return platform::Result<void>::success();
    }
    void drop(int peer) override {
        if (peers.erase(peer) == 0) return;
        users.erase(peer);
        dropped.insert(peer);
        Q_EMIT peerLeft(peer);
    }
    pid_t peerProcess(int peer) const override {
        const auto found = peers.find(peer);
        return found == peers.end() ? -1 : found->second;
    }
    std::optional<uid_t> peerUser(int peer) const override {
        const auto found = users.find(peer);
        if (found == users.end()) return std::nullopt;
        return found->second;
    }

    void join(int peer, pid_t process, std::optional<uid_t> user = 1000) {
        if (peers.count(peer)) return;
        peers[peer] = process;
        if (user) users[peer] = *user;
        Q_EMIT peerJoined(peer);
    }
    void receive(int peer, const QByteArray& line) {
        if (peers.count(peer)) Q_EMIT lineReceived(peer, line);
    }
    // What one peer was sent, in order.
    QList<QByteArray> sentTo(int peer) const {
        QList<QByteArray> lines;
        for (const auto& [to, line] : sent)
            if (to == peer) lines << line;
        return lines;
    }

    std::map<int, pid_t> peers;
    std::map<int, uid_t> users;
    std::set<int> deaf;  // peers dropped at the next line sent to them
    std::vector<std::pair<int, QByteArray>> sent;
    std::set<int> dropped;
    bool sentToAbsent = false;  // something went to a peer that was not there
};

}  // namespace testing
