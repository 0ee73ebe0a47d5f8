#!/usr/bin/env bash
# tap_scripts.sh BIN: the adapter scripts add and remove a TAP adapter, in a
# network namespace of their own so the machine's adapters are not touched.
set -u
bin=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root"; exit 77; }
command -v unshare >/dev/null && command -v ip >/dev/null || { echo "SKIP: unshare or ip missing"; exit 77; }
[ -e /dev/net/tun ] || { echo "SKIP: no /dev/net/tun"; exit 77; }
unshare --net --mount bash -c '
    mount -t sysfs sysfs /sys || exit 77
    set -u
    bin=$1
    out=$("$bin/addtapWin32.sh") || { echo "add failed: $out"; exit 1; }
    echo "$out"
    ip -o link show tap0 >/dev/null || { echo "no tap0 after add"; exit 1; }
    "$bin/addtapWin64.sh" | grep -q "已经存在" || { echo "second add did not say the adapter exists"; exit 1; }
    out=$("$bin/deltapallWin64.sh") || { echo "delete failed: $out"; exit 1; }
    echo "$out"
    ! ip link show tap0 >/dev/null 2>&1 || { echo "tap0 left after delete"; exit 1; }
    "$bin/deltapallWin32.sh" | grep -q "没有可删除" || { echo "empty delete said nothing"; exit 1; }
' bash "$bin"
