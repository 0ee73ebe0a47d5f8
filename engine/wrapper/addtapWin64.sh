#!/bin/sh
# Adds the console's TAP adapter (the same on 32- and 64-bit systems here).
set -u
dev=${VPN_TAP_DEVICE:-tap0}
pause() { [ -t 0 ] && { printf '按回车键关闭窗口...'; read -r _; }; }
if ip link show "$dev" >/dev/null 2>&1; then
    echo "虚拟网卡 $dev 已经存在。"
elif ip tuntap add dev "$dev" mode tap 2>/dev/null || openvpn --mktun --dev "$dev" --dev-type tap >/dev/null 2>&1; then
    echo "已添加虚拟网卡 $dev。"
else
    echo "无法添加虚拟网卡 $dev：需要 root 权限（或 CAP_NET_ADMIN）。"
    pause
    exit 1
fi
pause
