#!/bin/sh
# Removes every TAP adapter that no program holds open.
set -u
pause() { [ -t 0 ] && { printf '按回车键关闭窗口...'; read -r _; }; }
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
pause
