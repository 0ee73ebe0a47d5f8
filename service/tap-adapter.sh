#!/bin/sh
# tap-adapter.sh add|del: adds the console's TAP adapter, or removes every TAP
# adapter that no program holds open. The adapter scripts of both word sizes
# call it; on Linux they do the same.
set -u
pause() { if [ -t 0 ]; then printf '按回车键关闭窗口...'; read -r _; fi; }
case ${1:-} in
add)
    dev=${VPN_TAP_DEVICE:-tap0}
    if ip link show "$dev" >/dev/null 2>&1; then
        echo "虚拟网卡 $dev 已经存在。"
    elif ip tuntap add dev "$dev" mode tap 2>/dev/null ||
         openvpn --mktun --dev "$dev" --dev-type tap >/dev/null 2>&1; then
        echo "已添加虚拟网卡 $dev。"
    else
        echo "无法添加虚拟网卡 $dev：需要 root 权限（或 CAP_NET_ADMIN）。"
        pause
        exit 1
    fi
    ;;
del)
    found=0
    for dev in $(ip -o tuntap show 2>/dev/null | awk -F: '$2 ~ /tap/ {print $1}'); do
        found=1
        if ip tuntap del dev "$dev" mode tap 2>/dev/null; then
            echo "已删除虚拟网卡 $dev。"
        else
            echo "无法删除虚拟网卡 $dev（正在使用，或没有权限）。"
        fi
    done
    [ $found -eq 1 ] || echo "没有可删除的虚拟网卡。"
    ;;
*)
    echo "usage: tap-adapter.sh add|del" >&2
    exit 2
    ;;
esac
pause
