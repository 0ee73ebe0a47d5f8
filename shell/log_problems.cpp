#include "shell/log_problems.h"

namespace shell {

namespace {

constexpr ProblemMarker kMarkers[] = {
    // openvpn
    {u"AUTH_FAILED", u"the server refused the account or the cipher"},
    {u"Verification Failed", u"the server's certificate is not trusted"},
    {u"ERROR:", u"openvpn could not go on with a step"},
    {u"Options error", u"a directive of config.ovpn is wrong"},
    {u"Exiting due to fatal error", u"openvpn ended"},
    {u"TLS Error", u"no TLS session with the server"},
    {u"Connection refused", u"nothing listens at the server's address and port"},
    {u"Cannot resolve host address", u"the server's name is unknown"},
    // the engine's service wrapper
    {u"服务器拒绝登录", u"wrong account or password"},
    {u"服务器拒绝连接", u"the server refused the cipher"},
    {u"没有创建虚拟网卡的权限", u"no right to create the virtual adapter"},
    {u"找不到配置文件", u"config.ovpn is missing"},
    {u"无法读取配置文件", u"config.ovpn cannot be read"},
    {u"VPN服务拒绝启动", u"a configuration the service refuses"},
    {u"找不到 openvpn 程序", u"openvpn is not installed"},
    {u"无法启动 openvpn", u"openvpn could not be started"},
    {u"无法运行 openvpn", u"openvpn could not be run"},
    {u"无法建立管理接口", u"no management socket for the install directory"},
    {u"VPN未启动", u"any other reason the service did not start"},
    {u"等待动态口令超时", u"nobody gave the one-time password in time"},
};

}  // namespace

std::span<const ProblemMarker> problemMarkers() { return kMarkers; }

bool isProblemMessage(QStringView message) {
    for (const ProblemMarker& marker : kMarkers)
        if (message.contains(marker.text)) return true;
    return false;
}

}  // namespace shell
