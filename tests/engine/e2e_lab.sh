#!/usr/bin/env bash
# e2e_lab.sh LAB TEST-BINARY WRAPPER
# Brings up the VPN lab, runs the test binary inside the lab's client
# namespace, and always takes the lab down again.
set -u
lab=$1 binary=$2 wrapper=$3
[ -x "$lab" ] || { echo "SKIP: VPN lab not found at $lab"; exit 77; }
reason=$("$lab" check 2>&1); rc=$?
if [ $rc -ne 0 ]; then echo "SKIP: VPN lab unavailable: $reason"; exit 77; fi
work=$(mktemp -d /tmp/console-e2e.XXXXXX)
labdir=$work/lab
cleanup() { "$lab" down --kill-strays "$labdir" >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
"$lab" up "$labdir" || { echo "lab up failed"; exit 1; }
"$lab" exec "$labdir" -- env QT_QPA_PLATFORM=offscreen LAB_DIR="$labdir" E2E_WORK="$work" \
    E2E_WRAPPER="$wrapper" "$binary"
