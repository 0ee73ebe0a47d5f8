/*
 * Turns Rules into nftables script text and keeps one table in step with it through Tables. Guard
 * holds the current rules and whether its table is set. follow decides whether the table must be
 * rewritten, hold replaces it whole and writes the record file, allowTunnel adds a device to the
 * tunnels set in place, and lift removes both the table and the record. A device given before the
 * guard holds stays in the rules and goes into the set at the next hold.
 */
#include "leak_guard.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "platform/posix_file.h"

namespace service::guard {

namespace {

constexpr const char* kComment = "openvpnserv leak guard";

std::string quotedList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "\"" : ", \"") + name + '"';
    return list;
}

// What lets the plain link come back: DHCP, and IPv6's neighbour and router
// discovery (the kernel's own packets, which no program's socket sends).
void linkKeeping(std::ostringstream& out, bool outgoing) {
    // Going out, the client's ports (68, 546) talk to the servers' (67, 547); coming in, they are
    // reversed, and the ICMPv6 types are the ones each direction carries.
    if (outgoing) {
        out << "    udp sport 68 udp dport 67 accept\n"
               "    udp sport 546 udp dport 547 accept\n"
               "    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert,"
               " mld2-listener-report } accept\n";
    } else {
        out << "    udp sport 67 udp dport 68 accept\n"
               "    udp sport 547 udp dport 546 accept\n"
               "    icmpv6 type { nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert,"
               " nd-redirect } accept\n";
    }
}

// The private, link-local and unique-local ranges.
void localNetworks(std::ostringstream& out, const char* field) {
    out << "    ip " << field
        << " { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16 } accept\n"
        << "    ip6 " << field << " { fe80::/10, fc00::/7 } accept\n";
}

void outputChain(std::ostringstream& out, const Rules& rules) {
    out << "  chain output {\n"
           "    type filter hook output priority filter; policy drop;\n"
           "    oifname \"lo\" accept\n"
           "    oifname @tunnels accept\n";
    // Exactly one engine rule is written: by the uid openvpn runs as, or by its mark when it has
    // no user of its own.
    if (rules.engine.byUser())
        out << "    meta skuid " << rules.engine.uid << " accept\n";
    else
        out << "    meta mark " << rules.engine.mark << " accept\n";
    linkKeeping(out, true);
    for (const std::string& name : rules.serverNames) {
        const std::string match = questionMatch(name);
        // A name that questionMatch refuses gives no rule at all, since a bare "udp dport 53
        // accept" would let every look-up out.
        if (!match.empty()) out << "    udp dport 53" << match << " accept\n";
    }
    if (rules.choice.lan) localNetworks(out, "daddr");
    out << "  }\n";
}

void inputChain(std::ostringstream& out, const Rules& rules) {
    // Besides the tunnel and loopback, replies to traffic already allowed out come back in.
    out << "  chain input {\n"
           "    type filter hook input priority filter; policy drop;\n"
           "    iifname \"lo\" accept\n"
           "    iifname @tunnels accept\n"
           "    ct state established,related accept\n";
    linkKeeping(out, false);
    if (rules.choice.lan) localNetworks(out, "saddr");
    out << "  }\n";
}

// What the machine passes on (containers, virtual machines) goes through
// the tunnel or nowhere.
void forwardChain(std::ostringstream& out) {
    out << "  chain forward {\n"
           "    type filter hook forward priority filter; policy drop;\n"
           "    oifname @tunnels accept\n"
           "    iifname @tunnels ct state established,related accept\n"
           "  }\n";
}

// A device's name goes into the table's text: only what the kernel's own
// device names are made of.
bool plainDeviceName(const std::string& device) {
    // At most 15 characters, the kernel's limit, and no quote or space, since the name is written
    // inside quotes in the nft text.
    if (device.empty() || device.size() >= 16) return false;
    for (const char c : device)
        if (isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

}  // namespace

std::string questionMatch(const std::string& name) {
    // An address is looked up by nobody.
    if (name.find_first_not_of("0123456789.") == std::string::npos) return {};
    // The question's name in DNS's own form: each label after its length,
    // then a zero; it follows the UDP header (8 bytes) and the DNS header
    // (12 bytes). nft matches at most 16 bytes at once.
    std::string wire;
    size_t start = 0;
    // Example: "a.bc" becomes the bytes 01 'a' 02 'b' 'c' 00, and the result is " @th,160,48 &
    // 0xffdfffdfdfff == 0x014102424300".
    while (start <= name.size()) {
        const size_t dot = std::min(name.find('.', start), name.size());
        const size_t length = dot - start;
        // A trailing dot ends the name once a label is in. An empty name, a leading dot or "a..b"
        // gives an empty label and no match.
        if (length == 0 && dot == name.size() && !wire.empty()) break;  // a final dot
        if (length == 0 || length > 63) return {};
        wire += static_cast<char>(length);
        for (size_t i = start; i < dot; ++i) {
            const char c = name[i];
            if (isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_') return {};
            wire += c;
        }
        start = dot + 1;
    }
    wire += '\0';
    if (wire.size() > 255) return {};
    // Letters in any case (a resolver may mix them): their 0x20 bit masked.
    std::string match;
    // Each 16-byte chunk is its own match, with its bit offset 128 further on: a 20-byte name
    // gives one match at 160 for 128 bits and one at 288 for 32.
    for (size_t at = 0; at < wire.size(); at += 16) {
        const std::string chunk = wire.substr(at, 16);
        char head[48];
        snprintf(head, sizeof head, " @th,%zu,%zu & 0x", 160 + at * 8, chunk.size() * 8);
        std::string mask;
        std::string value;
        for (const char c : chunk) {
            // Only letters lose the 0x20 bit, so 'a' and 'A' match alike, while length bytes,
            // digits, '-' and '_' must match exactly.
            const bool letter = isalpha(static_cast<unsigned char>(c)) != 0;
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", letter ? 0xdf : 0xff);
            mask += hex;
            snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(letter ? (c & 0xdf) : c));
            value += hex;
        }
        match += head;
        match += mask;
        match += " == 0x";
        match += value;
    }
    return match;
}

std::string tableName(const std::string& deliverable) {
    std::string name;
    for (const char c : deliverable)
        name += (isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 128)
                    ? c
                    : '_';
    // Examples: "my-vpn" gives "my_vpn_guard", "9x" gives "t9x_guard" and an empty name gives
    // "t_guard"; the stem is cut to 40 characters before the suffix.
    if (name.empty() || isdigit(static_cast<unsigned char>(name.front())) != 0) name.insert(0, "t");
    return name.substr(0, 40) + "_guard";
}

std::string replaceCommands(const Rules& rules) {
    std::ostringstream out;
    // "add" makes sure there is a table for "delete" to remove: the whole
    // text is one transaction, so no packet ever sees the table missing.
    out << "add table inet " << rules.table << "\n"
        << "delete table inet " << rules.table << "\n"
        << "table inet " << rules.table << " {\n"
        << "  comment \"" << kComment << "\"\n"
        << "  set tunnels {\n    type ifname\n";
    if (!rules.tunnels.empty()) out << "    elements = { " << quotedList(rules.tunnels) << " }\n";
    out << "  }\n";
    outputChain(out, rules);
    inputChain(out, rules);
    forwardChain(out);
    out << "}\n";
    return out.str();
}

std::string removeCommands(const std::string& table) {
    // The same add comes before the delete, so removing a table that does not exist does not fail.
    return "add table inet " + table + "\ndelete table inet " + table + "\n";
}

bool isOurs(const std::string& listing) {
    return listing.find(std::string("comment \"") + kComment + '"') != std::string::npos;
}

platform::Result<void> Guard::follow(const guard_choice::Choice& choice, const EngineMatch& engine,
                                     const std::vector<std::string>& serverNames) {
    if (!choice.on) return lift();
    // Only the choice and the server names decide a rewrite. An engine change alone is stored for
    // the next hold, and tunnels go in through allowTunnel.
    const bool changed =
        !holding_ || !(rules_.choice == choice) || rules_.serverNames != serverNames;
    rules_.table = table_;
    rules_.choice = choice;
    rules_.engine = engine;
    rules_.serverNames = serverNames;
    if (!changed) return {};
    return hold();
}

platform::Result<void> Guard::hold() {
    // Before the first hold, an existing table is listed only to log whether it is taken over
    // (ours) or replaced (someone else's); it is replaced either way.
    const bool before = holding_;
    if (!before) {
        const platform::Result<std::string> found = tables_.list("inet", table_);
        if (found && isOurs(*found))
            log_(QStringLiteral("接管上次留下的断网保护（防火墙表 inet %1）。")
                     .arg(QString::fromStdString(table_)));
        else if (found)
            log_(QStringLiteral("防火墙表 inet %1 不是VPN服务建立的，已将其替换为断网保护。")
                     .arg(QString::fromStdString(table_)));
    }
    // A failed run leaves holding_ and the record as they were, and the error goes back to the
    // caller.
    if (auto set = tables_.run(replaceCommands(rules_)); !set) return set;
    holding_ = true;
    // The record outlives this process, so a later lift knows a guard was set.
    writeRecord();
    log_(rules_.choice.lan
             ? QStringLiteral(
                   "断网保护已启用：VPN停止之前，除局域网外不经过VPN隧道的网络流量都被阻止。")
             : QStringLiteral("断网保护已启用：VPN停止之前，不经过VPN隧道的网络流量都被阻止。"));
    return {};
}

void Guard::allowTunnel(const std::string& device) {
    // Unfit names are dropped, and a known device is not added twice.
    if (!plainDeviceName(device)) return;
    for (const std::string& known : rules_.tunnels)
        if (known == device) return;
    rules_.tunnels.push_back(device);
    if (!holding_) return;
    const auto added =
        tables_.run("add element inet " + table_ + " tunnels { \"" + device + "\" }\n");
    // A failed add is only logged. The device stays in the rules, so the next full replace
    // includes it.
    if (!added)
        log_(QStringLiteral("断网保护未能放行虚拟网卡 %1：%2")
                 .arg(QString::fromStdString(device), added.detail()));
}

platform::Result<void> Guard::lift() {
    // There is something to report when this object held the table or an earlier process left the
    // record.
    const bool was = holding_ || access(record_.c_str(), F_OK) == 0;
    if (!holding_) {
        // A table of the same name that this service did not write is not
        // its to remove.
        const platform::Result<std::string> found = tables_.list("inet", table_);
        // A listing error other than NotFound stops here. NotFound goes on to the removal, which
        // does no harm on a missing table.
        if (!found && found.why() != platform::Failure::NotFound) return found.error();
        if (found && !isOurs(*found)) {
            unlink(record_.c_str());
            return {};
        }
    }
    if (auto removed = tables_.run(removeCommands(table_)); !removed) return removed;
    holding_ = false;
    unlink(record_.c_str());
    if (was) log_(QStringLiteral("断网保护已解除。"));
    return {};
}

void Guard::writeRecord() const {
    (void)platform::replaceFileWithMode(record_, "leak guard holds\n", 0644);
}

}  // namespace service::guard
