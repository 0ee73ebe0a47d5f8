/*
 * Follows one openvpn management session and reduces it to the tunnel's shown state. Each command
 * written goes through commandSent, which queues whether its reply is a single line or a list.
 * Each line read goes through feed, which parses it and uses that queue to accept plain state
 * lines only as the answer to a pending list. State reports go through apply, which fills or
 * clears the connection details. The challenge question and whether the last password answered one
 * carry over between calls until reset clears them.
 */
#include "engine/tunnel_tracker.h"

#include <algorithm>
#include <array>
#include <utility>

namespace engine::management {

namespace {

// Past 64 entries the oldest expectation is dropped, so commands that are never answered cannot
// grow the queue without bound.
constexpr size_t kMaxPending = 64;  // commands waiting for their reply

// What an operator sees of the state: the state, and the address while
// connected. A change of it is a change of the state shown.
using Shown = std::pair<TunnelState, QString>;
// The address takes part only while connected, so a new address while connected counts as a state
// change, while address changes in other states do not.
Shown shown(const TunnelDetails& details) {
    return {details.state,
            details.state == TunnelState::Connected ? details.assignedAddress : QString()};
}

// Whether a command answers the account request, and whether with the
// response to a challenge: "password "Auth" "SCRV1:...", "password "Auth"
// "CRV1::...", "cr-response ...". Nothing for any other command.
std::optional<bool> accountAnswer(QByteArrayView command) {
    // Example: 'password "Auth" "SCRV1:..."' gives true, 'password "Auth" "secret"' gives false
    // (an account answer, no challenge), and "hold release" gives nothing.
    if (command.startsWith("cr-response ")) return true;
    static constexpr QByteArrayView kAuthPassword = "password \"Auth\" \"";
    if (!command.startsWith(kAuthPassword)) return std::nullopt;
    const QByteArrayView value = command.sliced(kAuthPassword.size());
    return value.startsWith("SCRV1:") || value.startsWith("CRV1:");
}

}  // namespace

std::optional<TunnelState> tunnelStateFor(const StateReport& report) {
    static constexpr std::array<QStringView, 9> kConnecting = {
        u"CONNECTING", u"WAIT",        u"AUTH",    u"GET_CONFIG",  u"ASSIGN_IP",
        u"ADD_ROUTES", u"TCP_CONNECT", u"RESOLVE", u"AUTH_PENDING"};
    // The reason matters only for RECONNECTING and EXITING, turning either into AuthFailed.
    const bool authFailure = report.description == u"auth-failure";
    if (std::find(kConnecting.begin(), kConnecting.end(), report.name) != kConnecting.end())
        return TunnelState::Connecting;
    if (report.name == u"CONNECTED") return TunnelState::Connected;
    if (report.name == u"RECONNECTING")
        return authFailure ? TunnelState::AuthFailed : TunnelState::Reconnecting;
    if (report.name == u"EXITING")
        return authFailure ? TunnelState::AuthFailed : TunnelState::Exited;
    return std::nullopt;
}

void Tracker::commandSent(QByteArrayView command) {
    if (const std::optional<bool> answer = accountAnswer(command)) {
        answeredChallenge_ = *answer;
        details_.responseRefused = false;
    }
    // The queue must follow the order of replies, so every command has to pass here in the order
    // it was written.
    pending_.push_back(answeredByList(command) ? Expect::List : Expect::Single);
    if (pending_.size() > kMaxPending) pending_.pop_front();
}

Tracker::Outcome Tracker::feed(QByteArrayView line) {
    Outcome outcome;
    const std::optional<Event> event = parseLine(line);
    if (!event) return outcome;
    if (const auto* report = std::get_if<StateReport>(&*event)) {
        // A live report always applies; a plain one only while the oldest pending command awaits a
        // list, e.g. after a "state" query.
        const bool answer = !pending_.empty() && pending_.front() == Expect::List;
        if (report->live || answer) outcome = apply(*report);
    } else if (std::holds_alternative<Reply>(*event)) {
        // A single reply line ends the oldest command, whatever it expected.
        if (!pending_.empty()) pending_.pop_front();
    } else if (std::holds_alternative<ReplyEnd>(*event)) {
        // A list ends only at its END line; the check stops a stray END from consuming a
        // single-reply command.
        if (!pending_.empty() && pending_.front() == Expect::List) pending_.pop_front();
    } else if (const auto* count = std::get_if<ByteCount>(&*event)) {
        // Counts that repeat leave detailsChanged false.
        outcome.detailsChanged = details_.bytesIn != count->in || details_.bytesOut != count->out;
        details_.bytesIn = count->in;
        details_.bytesOut = count->out;
    } else if (const auto* request = std::get_if<PasswordRequest>(&*event)) {
        outcome.passwordRequest = *request;
        // The stored question is handed over once and cleared, so the next plain account request
        // carries none.
        if (request->realm == u"Auth" && request->withUsername && !request->staticChallenge)
            outcome.dynamicChallenge = std::exchange(question_, std::nullopt);
    } else if (const auto* pending = std::get_if<PendingAuthChallenge>(&*event)) {
        outcome.pendingAuthChallenge = pending->prompt;
    } else if (const auto* failed = std::get_if<VerificationFailed>(&*event)) {
        if (failed->realm == u"Auth" && failed->challenge) {
            question_ = failed->challenge;
            // Asked again right after an answer: the answer did not do.
            outcome.detailsChanged = answeredChallenge_ && !details_.responseRefused;
            details_.responseRefused = details_.responseRefused || answeredChallenge_;
        } else if (failed->realm == u"Auth" && details_.state != TunnelState::AuthFailed) {
            const Shown before = shown(details_);
            details_.state = TunnelState::AuthFailed;
            details_.responseRefused = answeredChallenge_;
            details_.assignedAddress.clear();
            details_.connectedSince = {};
            outcome.authFailed = true;
            outcome.detailsChanged = true;
            outcome.stateChanged = shown(details_) != before;
        }
    } else if (const auto* way = std::get_if<WayNews>(&*event)) {
        outcome.wayLost = way->lost;
    } else if (std::holds_alternative<Hold>(*event)) {
        outcome.holdReleaseWanted = true;
    } else if (const auto* fatal = std::get_if<Fatal>(&*event)) {
        details_.lastFatal = fatal->message;
        outcome.detailsChanged = true;
    }
    return outcome;
}

Tracker::Outcome Tracker::apply(const StateReport& report) {
    Outcome outcome;
    std::optional<TunnelState> state = tunnelStateFor(report);
    if (!state) return outcome;  // an unknown state keeps the last known one
    // Asked a question, the login goes on with the answer.
    if (*state == TunnelState::AuthFailed && question_) state = TunnelState::Connecting;
    const Shown before = shown(details_);
    // Only a transition into AuthFailed raises authFailed, so repeated failing reports do not
    // raise it again.
    outcome.authFailed = *state == TunnelState::AuthFailed && details_.state != *state;
    if (outcome.authFailed) details_.responseRefused = answeredChallenge_;
    details_.state = *state;
    details_.engineState = report.name;
    details_.stateReason = report.description;
    if (*state == TunnelState::Connected) {
        // IPv4 is preferred; the IPv6 address is used only when no IPv4 one was reported.
        details_.assignedAddress = report.localIpv4.isEmpty() ? report.localIpv6 : report.localIpv4;
        details_.remoteAddress = report.remoteAddress;
        details_.remotePort = report.remotePort;
        details_.connectedSince = QDateTime::fromSecsSinceEpoch(report.time);
        // What was answered did: a later failure is not about it.
        details_.responseRefused = false;
        answeredChallenge_ = false;
        outcome.connectedReported = true;
    } else {
        // Leaving Connected drops everything tied to the connection, including the name servers
        // set through setNameServers.
        details_.nameServers.clear();
        details_.assignedAddress.clear();
        details_.remoteAddress.clear();
        details_.remotePort = 0;
        details_.connectedSince = {};
    }
    outcome.detailsChanged = true;
    outcome.stateChanged = shown(details_) != before;
    return outcome;
}

bool Tracker::setNameServers(const QStringList& servers) {
    // Outside Connected any list is stored as empty, so servers given too late are dropped rather
    // than kept.
    const QStringList kept = details_.state == TunnelState::Connected ? servers : QStringList();
    if (kept == details_.nameServers) return false;
    details_.nameServers = kept;
    return true;
}

Tracker::Outcome Tracker::reset(bool keepAuthFailure) {
    Outcome outcome;
    const Shown before = shown(details_);
    const bool failed = details_.state == TunnelState::AuthFailed;
    const bool responseRefused = details_.responseRefused;
    details_ = {};
    // The refusal flag is kept with the failed state so that the operator still sees whether the
    // response or the account was refused.
    if (keepAuthFailure && failed) {
        details_.state = TunnelState::AuthFailed;
        details_.responseRefused = responseRefused;
    }
    // Replies to commands of the ended connection will not come, and the next connection must
    // start with an empty queue.
    pending_.clear();
    question_.reset();
    answeredChallenge_ = false;
    outcome.stateChanged = shown(details_) != before;
    outcome.detailsChanged = true;
    return outcome;
}

}  // namespace engine::management
