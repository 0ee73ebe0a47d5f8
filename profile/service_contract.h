// What the console and the engine's service (bin/openvpnserv) agree on: the
// files below the install directory that both name, and the lines the
// service writes into the log when the operator has to act, which the
// console's grid marks as problems. Both sides include this header; nothing
// here may change without the other side.
#pragma once

#include <array>
#include <string_view>

namespace contract {

// Below the install directory, in their Linux form.
inline constexpr std::string_view kConfigFile = "config.ovpn";
inline constexpr std::string_view kCredentialsFile = "pwd.txt";
inline constexpr std::string_view kLogFile = "log/config.log";
// The log of the previous run, kept when the service starts again.
inline constexpr std::string_view kPreviousLogFile = "log/config.log.1";
inline constexpr std::string_view kRunFolder = "run";
inline constexpr std::string_view kManagementSocket = "run/management.sock";
inline constexpr std::string_view kDnsRecord = "run/dns.txt";
inline constexpr std::string_view kServicePidFile = "run/openvpnserv.pid";
inline constexpr std::string_view kEnginePidFile = "run/openvpn.pid";
// The service's own folder below run/ (0700): the configuration it wrote
// for openvpn, nobody else's to enter.
inline constexpr std::string_view kEngineFolder = "run/engine";

// A line the service writes when the operator has to act: a text (UTF-8)
// that the line holds, and what it stands for. The console marks a log line
// that holds one of them as a problem.
struct ProblemText {
    std::string_view text;
    std::string_view meaning;
};
inline constexpr std::array<ProblemText, 18> kProblemTexts{{
    {"服务器拒绝登录", "wrong account or password"},
    {"服务器拒绝连接", "the server refused the cipher"},
    {"没有创建虚拟网卡的权限", "no right to create the virtual adapter"},
    {"找不到配置文件", "config.ovpn is missing"},
    {"无法读取配置文件", "config.ovpn cannot be read"},
    {"VPN服务拒绝启动", "a configuration the service refuses"},
    {"找不到 openvpn 程序", "openvpn is not installed"},
    {"无法启动 openvpn", "openvpn could not be started"},
    {"无法运行 openvpn", "openvpn could not be run"},
    {"无法建立管理接口", "no management socket for the install directory"},
    {"VPN未启动", "any other reason the service did not start"},
    {"等待动态口令超时", "nobody gave the one-time password in time"},
    {"未能应用服务器推送的DNS设置", "the server's name servers could not be applied"},
    {"服务器推送的DNS设置不会被应用", "the DNS hook cannot be given to openvpn"},
    {"未能撤销虚拟网卡", "the tunnel's name servers could not be taken back"},
    {"可能无法撤销DNS设置", "no record of the applied name servers"},
    {"openvpn 意外退出", "openvpn ended with an error"},
    {"意外终止", "openvpn was killed or crashed"},
}};

}  // namespace contract
