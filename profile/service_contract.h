// What the console and the engine's service (bin/openvpnserv) agree on: the
// files below the install directory that both name, and the words of the
// lines the service writes into the log when the operator has to act, which
// the console's grid marks as problems. Both sides include this header; nothing
// here may change without the other side.
#pragma once

#include <QString>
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
// The service's own folder below run/: the configuration it wrote for
// openvpn and openvpn's management socket; openvpn's own user reads and
// connects there through the folder's group (2750), nobody else enters.
inline constexpr std::string_view kEngineFolder = "run/engine";
// The operators' choice of the leak guard, beside the configuration
// (guard_choice.h); no file: no guard.
inline constexpr std::string_view kGuardChoiceFile = "leakguard.txt";
// The service's record that its guard holds every packet outside the
// tunnel back: there from the guard's setting to its lifting, also after
// the service was killed, so that a console can say why the machine looks
// offline.
inline constexpr std::string_view kGuardRecord = "run/guard.txt";

// The service's lines when the way to the server goes while the tunnel is
// connected, and when it comes back with the connection kept: the console
// shows the connection as not answering from the first until the second,
// or until data comes again.
inline constexpr std::string_view kWayLost = "到服务器的网络已断开";
inline constexpr std::string_view kWayBack = "到服务器的网络已恢复";
// The same news on the consoles' management socket, beside openvpn's own
// notifications; a console that joins while the way is gone hears the first.
inline constexpr std::string_view kWayLostNews = ">SERVICE:WAY,LOST";
inline constexpr std::string_view kWayBackNews = ">SERVICE:WAY,BACK";
// What no line of openvpn's may start with on that socket.
inline constexpr std::string_view kServiceNewsHead = ">SERVICE:";

// The words of the lines the service writes when the operator has to act.
// The service writes them from these constants; the console marks a log
// line that holds one of them as a problem.
namespace problem {
inline constexpr std::string_view kLoginRefused = "服务器拒绝登录";
inline constexpr std::string_view kCipherRefused = "服务器拒绝连接";
inline constexpr std::string_view kNoDeviceRight = "没有创建虚拟网卡的权限";
inline constexpr std::string_view kNoConfig = "找不到配置文件";
inline constexpr std::string_view kConfigUnreadable = "无法读取配置文件";
inline constexpr std::string_view kServiceRefuses = "VPN服务拒绝启动";
inline constexpr std::string_view kNoOpenvpn = "找不到 openvpn 程序";
inline constexpr std::string_view kCannotStart = "无法启动 openvpn";
inline constexpr std::string_view kCannotRun = "无法运行 openvpn";
inline constexpr std::string_view kNoManagement = "无法建立管理接口";
inline constexpr std::string_view kNotStarted = "VPN未启动";
inline constexpr std::string_view kPasswordTimeout = "等待动态口令超时";
inline constexpr std::string_view kDnsNotApplied = "未能应用服务器推送的DNS设置";
inline constexpr std::string_view kDnsHookMissing = "服务器推送的DNS设置不会被应用";
inline constexpr std::string_view kDnsNotReverted = "未能撤销虚拟网卡";
inline constexpr std::string_view kNoDnsRecord = "可能无法撤销DNS设置";
inline constexpr std::string_view kOpenvpnFailed = "openvpn 意外退出";
inline constexpr std::string_view kOpenvpnKilled = "意外终止";
}  // namespace problem

// Such words in the form the log and the windows take.
inline QString words(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Each problem's words, and what they stand for.
struct ProblemText {
    std::string_view text;
    std::string_view meaning;
};
inline constexpr std::array<ProblemText, 18> kProblemTexts{{
    {problem::kLoginRefused, "wrong account or password"},
    {problem::kCipherRefused, "the server refused the cipher"},
    {problem::kNoDeviceRight, "no right to create the virtual adapter"},
    {problem::kNoConfig, "config.ovpn is missing"},
    {problem::kConfigUnreadable, "config.ovpn cannot be read"},
    {problem::kServiceRefuses, "a configuration the service refuses"},
    {problem::kNoOpenvpn, "openvpn is not installed"},
    {problem::kCannotStart, "openvpn could not be started"},
    {problem::kCannotRun, "openvpn could not be run"},
    {problem::kNoManagement, "no management socket for the install directory"},
    {problem::kNotStarted, "any other reason the service did not start"},
    {problem::kPasswordTimeout, "nobody gave the one-time password in time"},
    {problem::kDnsNotApplied, "the server's name servers could not be applied"},
    {problem::kDnsHookMissing, "the DNS hook cannot be given to openvpn"},
    {problem::kDnsNotReverted, "the tunnel's name servers could not be taken back"},
    {problem::kNoDnsRecord, "no record of the applied name servers"},
    {problem::kOpenvpnFailed, "openvpn ended with an error"},
    {problem::kOpenvpnKilled, "openvpn was killed or crashed"},
}};

}  // namespace contract
