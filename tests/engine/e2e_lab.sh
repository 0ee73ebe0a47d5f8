#!/usr/bin/env bash
# e2e_lab.sh LAB TEST-BINARY WRAPPER [server-management|server-console]
# Brings up the VPN lab, runs the test binary inside the lab's client
# namespace, and always takes the lab down again. With "server-management"
# the lab's server also asks a management client of the test about every
# login, on the socket SERVER_MANAGEMENT names; with "server-console" the
# server only has that socket, for the test to act as the server's
# operator. The lab's own settings (VLAB_PREFIX, VLAB_PROTOS, ...) come
# from the environment.
set -u
lab=$1 binary=$2 wrapper=$3 extra=${4:-}
[ -x "$lab" ] || { echo "SKIP: VPN lab not found at $lab"; exit 77; }
reason=$("$lab" check 2>&1); rc=$?
if [ $rc -ne 0 ]; then echo "SKIP: VPN lab unavailable: $reason"; exit 77; fi
work=$(mktemp -d /tmp/console-e2e.XXXXXX)
labdir=$work/lab
if [ "$extra" = server-management ]; then
    export VLAB_SERVER_EXTRA="management $work/server.sock unix
management-client-auth"
elif [ "$extra" = server-console ]; then
    export VLAB_SERVER_EXTRA="management $work/server.sock unix"
fi
cleanup() { "$lab" down --kill-strays "$labdir" >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
"$lab" up "$labdir" || { echo "lab up failed"; exit 1; }
"$lab" exec "$labdir" -- env QT_QPA_PLATFORM=offscreen LAB_DIR="$labdir" E2E_WORK="$work" \
    E2E_WRAPPER="$wrapper" SERVER_MANAGEMENT="$work/server.sock" "$binary"
