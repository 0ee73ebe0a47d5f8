// The leak guard: while the VPN is meant to be up, the kernel holds back
// every packet that is not the tunnel's, loopback's or the engine's own
// (openvpn's link to the server and its look-ups of the server's name), but
// for what lets the plain link come back (DHCP, IPv6 neighbour and router
// discovery) and, where the operators chose so, the local networks. It is
// one nftables table of the service's own, replaced as one transaction, and
// it stays when the service is killed: only an operator's stop (or the
// operators' turning it off) lifts it.
#pragma once

#include <sys/types.h>

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/packet_filter.h"
#include "platform/result.h"
#include "profile/guard_choice.h"

namespace service::guard {

// How the engine's own packets are told from every other program's: by the
// user openvpn runs as, where it has one of its own from its first
// instruction; otherwise by the mark openvpn puts on its link (--mark).
struct EngineMatch {
    uid_t uid = static_cast<uid_t>(-1);
    uint32_t mark = 0;
    bool byUser() const { return uid != static_cast<uid_t>(-1); }
};

// The mark openvpn is given where it has no user of its own.
inline constexpr uint32_t kEngineMark = 0x6f76706e;

// What the table holds.
struct Rules {
    std::string table;  // its name, in the inet family
    guard_choice::Choice choice;
    EngineMatch engine;
    std::vector<std::string> tunnels;  // the tunnel devices let through
    // The server's names in the profile: a look-up of one of them (a DNS
    // query over UDP whose question is that name) leaves, whoever asks it,
    // so that openvpn finds its server through the machine's resolver
    // (systemd-resolved asks the name servers in its own name).
    std::vector<std::string> serverNames;
};

// The match of a DNS query (UDP, port 53) whose question is `name`, in
// nft's raw payload terms; empty for what is no host name.
std::string questionMatch(const std::string& name);

// The table's name for the install directory's own name: letters, digits
// and '_' only, as nft names a table.
std::string tableName(const std::string& deliverable);

// The commands that replace the table (or make it) in one transaction.
std::string replaceCommands(const Rules& rules);
// The commands that remove it (nothing happens where there is none).
std::string removeCommands(const std::string& table);
// Whether a table's listing is one this service wrote.
bool isOurs(const std::string& listing);

using Log = std::function<void(const QString&)>;

class Guard {
public:
    Guard(platform::packet_filter::Tables& tables, std::string table, std::string record, Log log)
        : tables_(tables),
          table_(std::move(table)),
          record_(std::move(record)),
          log_(std::move(log)) {}

    // Sets the table (taking over one left behind) for the choice, or lifts
    // it when the choice is off.
    platform::Result<void> follow(const guard_choice::Choice& choice, const EngineMatch& engine,
                                  const std::vector<std::string>& serverNames = {});
    // The tunnel device openvpn opened: let through from now on.
    void allowTunnel(const std::string& device);
    // Removes the table and the record; the log says so when one was set.
    platform::Result<void> lift();
    bool holding() const { return holding_; }

private:
    platform::Result<void> hold();
    void writeRecord() const;

    platform::packet_filter::Tables& tables_;
    std::string table_;
    std::string record_;
    Log log_;
    Rules rules_;
    bool holding_ = false;
};

}  // namespace service::guard
