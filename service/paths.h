// Where the service finds what it works with: the install directory (the
// folder above bin/) and the names the console shares with it.
#pragma once

#include <string>
#include <string_view>

#include "profile/service_contract.h"

namespace service {

struct Paths {
    std::string installDir;  // no separator at the end
    std::string self;        // this program's file

    std::string at(std::string_view tail) const { return installDir + '/' + std::string(tail); }
    std::string runDir() const { return at(contract::kRunFolder); }
    // The consoles' socket, which the service serves.
    std::string socket() const { return at(contract::kManagementSocket); }
    // openvpn's management connection to the service, in the folder only
    // the service enters.
    std::string engineSocket() const { return engineFolder() + "/management.sock"; }
    std::string dnsRecord() const { return at(contract::kDnsRecord); }
    // The server's question (openvpn's "CRV1:..."), kept for the openvpn
    // started again to take the response: the console reads it beside the
    // management socket (engine::ManagementClient::challengeRecordBeside).
    std::string challengeRecord() const { return at("run/challenge.txt"); }
    std::string servicePidFile() const { return at(contract::kServicePidFile); }
    std::string enginePidFile() const { return at(contract::kEnginePidFile); }
    std::string engineFolder() const { return at(contract::kEngineFolder); }
    std::string logFile() const { return at(contract::kLogFile); }
    // The install directory's own name: the package's deliverable and group.
    std::string deliverable() const { return installDir.substr(installDir.rfind('/') + 1); }

    // Found from this program's own file, /proc/self/exe.
    static Paths ofThisProgram();
};

// Whether the path can stand in double quotes as a program's, for openvpn's
// script options and a unit file's ExecStart=: neither knows an escape for
// a quote or a backslash, and a control character ends or breaks the line.
bool quotableProgram(const std::string& path);

}  // namespace service
