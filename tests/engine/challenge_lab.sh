#!/usr/bin/env bash
# challenge_lab.sh LAB TEST-BINARY WRAPPER
# Brings up a VPN lab of its own (prefix CHALLENGE_LAB_PREFIX, default
# vchal; TCP only) whose server also asks a management client of the test
# about every login, runs the test binary in the lab's client namespace and
# always takes the lab down again.
set -u
lab=$1 binary=$2 wrapper=$3
[ -x "$lab" ] || { echo "SKIP: VPN lab not found at $lab"; exit 77; }
reason=$("$lab" check 2>&1); rc=$?
if [ $rc -ne 0 ]; then echo "SKIP: VPN lab unavailable: $reason"; exit 77; fi
work=$(mktemp -d /tmp/console-challenge.XXXXXX)
labdir=$work/lab
export VLAB_PREFIX=${CHALLENGE_LAB_PREFIX:-vchal} VLAB_PROTOS=tcp
export VLAB_SERVER_EXTRA="management $work/server.sock unix
management-client-auth"
cleanup() { "$lab" down --kill-strays "$labdir" >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
"$lab" up "$labdir" || { echo "lab up failed"; exit 1; }
"$lab" exec "$labdir" -- env QT_QPA_PLATFORM=offscreen LAB_DIR="$labdir" E2E_WORK="$work" \
    E2E_WRAPPER="$wrapper" SERVER_MANAGEMENT="$work/server.sock" "$binary"
