// The kernel's packet filter (nftables), through libnftables: commands in
// nft's own language run as one transaction, and a table read back. The
// service's leak guard is its only user; tests put a recorder in its place.
#pragma once

#include <memory>
#include <string>

#include "result.h"

namespace platform::packet_filter {

class Tables {
public:
    virtual ~Tables() = default;
    // Runs the commands as one transaction: all of them take effect, or
    // none (the failure carries nft's own words).
    virtual Result<void> run(const std::string& commands) = 0;
    // The table as nft lists it; Failure::NotFound when there is none.
    virtual Result<std::string> list(const std::string& family, const std::string& table) = 0;
};

// The running kernel's tables (needs CAP_NET_ADMIN).
std::unique_ptr<Tables> kernelTables();

}  // namespace platform::packet_filter
