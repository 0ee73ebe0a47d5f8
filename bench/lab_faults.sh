#!/usr/bin/env bash
# lab_faults.sh [OPENVPNSERV]
#
# How soon the tunnel carries traffic again after a fault, for openvpn run
# by openvpnserv ("this build"), for the same client configuration run by
# plain openvpn ("openvpn alone") and for openvpnserv with the leak guard
# on ("this build, guard on": leakguard.txt in its install folder, so that
# nothing but the tunnel's traffic passes until the stop), one after the
# other against the same VPN lab. A ping goes through the tunnel to the
# server's tunnel address every 0.5 s (BENCH_PROBE_SECONDS); a row gives the seconds from the end of the fault to the
# first reply after it. Then, with the link down and a ping every 10 ms
# offered to the tunnel, how fast the service's log/config.log grows.
#
# Needs root, the VPN lab (../shared/vpn-lab/lab beside the repository, or
# VLAB_SCRIPT) and ping (iputils-ping); exits 77 with the reason when the
# lab cannot run here. Takes about an hour.
#
#   OPENVPNSERV          the service to measure (default: build/service/openvpnserv)
#   BENCH_LAB_PREFIX     the lab's name prefix (default vfault), so that other
#                        users of the lab keep theirs
#   BENCH_ROWS           which rows, by key (default: all), e.g. "udp5 kill logudp"
#   BENCH_BOUND          seconds to wait for traffic after a fault (default 240)
#   BENCH_KILL_BOUND     the same after openvpn was killed (default 60)
#   BENCH_LOG_SECONDS    how long the link stays down for the log figure (default 60)
#   BENCH_KEEP=1         keep the work folder (logs) for a post-mortem
#   BENCH_PROBE_SECONDS  seconds between two pings (default 0.5), the grain of
#                        every figure
set -u
export LC_ALL=C

# Runs inside the client namespace: one ping every 0.5 s (or as set), each waiting up to
# 2 s, and the time of every reply appended to OUT.
if [ "${1:-}" = --probe ]; then
    target=$2 out=$3
    trap 'wait; exit 0' TERM INT
    while :; do
        ping -n -c1 -W2 -D "$target" 2>/dev/null |
            sed -n 's/^\[\([0-9.]*\)\] [0-9]* bytes from.*/\1/p' >>"$out" &
        sleep "${BENCH_PROBE_SECONDS:-0.5}"
    done
fi

here=$(cd "$(dirname "$0")" && pwd)
serv=${1:-$here/../build/service/openvpnserv}
lab=${VLAB_SCRIPT:-$here/../../shared/vpn-lab/lab}
export VLAB_PREFIX=${BENCH_LAB_PREFIX:-vfault}
rows=${BENCH_ROWS:-all}
# Below the 2 s gap that ends a steady run, and no busy loop of pings.
probe_seconds=${BENCH_PROBE_SECONDS:-0.5}
awk -v s="$probe_seconds" 'BEGIN { exit !(s ~ /^[0-9]*\.?[0-9]+$/ && s >= 0.05 && s <= 1.5) }' || {
    echo "BENCH_PROBE_SECONDS must be a number from 0.05 to 1.5, not '$probe_seconds'" >&2
    exit 2
}
export BENCH_PROBE_SECONDS=$probe_seconds
bound=${BENCH_BOUND:-240}
kill_bound=${BENCH_KILL_BOUND:-60}
log_seconds=${BENCH_LOG_SECONDS:-60}

[ -x "$lab" ] || { echo "SKIP: VPN lab not found at $lab"; exit 77; }
reason=$("$lab" check 2>&1) || { echo "SKIP: VPN lab unavailable: $reason"; exit 77; }
command -v ping >/dev/null || { echo "SKIP: ping not found (apt-get install iputils-ping)"; exit 77; }
[ -x "$serv" ] || { echo "openvpnserv not found at $serv (ninja -C build openvpnserv)" >&2; exit 2; }
serv=$(cd "$(dirname "$serv")" && pwd)/$(basename "$serv")

work=$(mktemp -d /tmp/lab-faults.XXXXXX)
labdir=$work/lab
installs=()  # every install folder, each stopped on exit
alone_pid=
probe_pid=
flood_pid=

say() { printf '[lab_faults] %s\n' "$*" >&2; }
now() { printf '%s\n' "$EPOCHREALTIME"; }
# Seconds between two times, two decimals.
span() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
count() { # FILE TEXT: lines with TEXT, 0 for a file not there yet
    local n
    n=$(grep -c -- "$2" "$1" 2>/dev/null)
    echo "${n:-0}"
}

stop_probe() {
    if [ -n "$probe_pid" ]; then
        kill -TERM "$probe_pid" 2>/dev/null
        wait "$probe_pid" 2>/dev/null
        probe_pid=
    fi
}
stop_flood() {
    if [ -n "$flood_pid" ]; then
        kill -INT "$flood_pid" 2>/dev/null
        wait "$flood_pid" 2>/dev/null
        flood_pid=
    fi
}
stop_alone() {
    [ -n "$alone_pid" ] || return 0
    kill -TERM "$alone_pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$alone_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$alone_pid" 2>/dev/null
    wait "$alone_pid" 2>/dev/null
    alone_pid=
}
stop_service() {
    timeout 30 ip netns exec "$VLAB_CLIENT_NS" "$1/bin/openvpnserv" -stop >/dev/null 2>&1
}

cleanup() {
    trap - EXIT INT TERM HUP
    stop_probe
    stop_flood
    stop_alone
    if [ -n "${VLAB_CLIENT_NS:-}" ]; then
        for d in "${installs[@]}"; do stop_service "$d"; done
    fi
    "$lab" down --kill-strays "$labdir" >/dev/null 2>&1
    if [ "${BENCH_KEEP:-0}" = 1 ]; then say "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

"$lab" up "$labdir" >"$work/lab-up.log" 2>&1 || { cat "$work/lab-up.log" >&2; echo "lab up failed" >&2; exit 1; }
# shellcheck disable=SC1091
. "$labdir/lab.env"
LINK=$VLAB_PREFIX-c
OLD_ADDR=$VLAB_CLIENT_ADDR
# Another host of the link's /24: the server reaches it as it reached the old one.
NEW_ADDR=${VLAB_CLIENT_ADDR%.*}.77

# --- the client, either way ---------------------------------------------

# An install folder as the console lays it out: its config.ovpn and pwd.txt
# written the way the console writes them (edition A, AES), the lab's CA,
# bin/openvpnserv, log/ and run/.
installed=
new_install() { # NAME PROTO: sets `installed` to the folder
    local d=$work/$1
    mkdir -p "$d/bin" "$d/log" "$d/run"
    "$lab" sample "$labdir" "$d" --edition A --proto "$2" --cipher AES-128-CBC >/dev/null || return 1
    cp "$serv" "$d/bin/openvpnserv"
    installs+=("$d")
    installed=$d
}

# The modes: build (openvpnserv), guard (openvpnserv with the leak guard
# on) and alone (plain openvpn).
by_service() { [ "$1" != alone ]; }

# The operators' choice of the guard, saved as the console saves it: a new
# file put in place.
guard_on() { # DIR
    printf 'leak_guard=1\r\nleak_guard_lan=0\r\n' >"$1/leakguard.txt.new" &&
        mv -f "$1/leakguard.txt.new" "$1/leakguard.txt"
}
# Whether the link carries plain traffic (outside the tunnel), as it must
# once the service has stopped: the guard holds it back until then.
link_open() { ip netns exec "$VLAB_CLIENT_NS" ping -n -c1 -W2 "$VLAB_SERVER_ADDR" >/dev/null 2>&1; }
# Connected in MODE: with the guard on, the link is held back.
guard_holds() { [ "$1" != guard ] || ! link_open; }

# The log each way writes openvpn's lines to.
client_log() { # MODE DIR
    if by_service "$1"; then echo "$2/log/config.log"; else echo "$2/openvpn.log"; fi
}

start_client() { # MODE DIR
    [ "$1" = guard ] && { guard_on "$2" || return 1; }
    if by_service "$1"; then
        ip netns exec "$VLAB_CLIENT_NS" "$2/bin/openvpnserv" -start || return 1
    else
        ip netns exec "$VLAB_CLIENT_NS" openvpn --cd "$2" --config config.ovpn --log "$2/openvpn.log" \
            </dev/null >/dev/null 2>&1 &
        alone_pid=$!
    fi
}

stop_client() { # MODE DIR
    if by_service "$1"; then stop_service "$2"; else stop_alone; fi
    # The tap goes with its openvpn; the next client gets a fresh one.
    wait_for 10 tap_gone || say "a tap device is still there after the client stopped"
    # The guard goes with the stop: the next client finds the link open.
    [ "$1" = guard ] || return 0
    wait_for 5 link_open && return 0
    say "the leak guard still holds the link back after the service stopped"
    return 1
}
tap_gone() { ! ip -n "$VLAB_CLIENT_NS" -o link show | grep -q ': tap'; }

# The engine's pid: the service keeps it on file.
engine_pid() { # MODE DIR
    if by_service "$1"; then tr -dc 0-9 <"$2/run/openvpn.pid" 2>/dev/null; else echo "$alone_pid"; fi
}

wait_for() { # SECONDS COMMAND... : true once COMMAND is, polled every 0.1 s
    local deadline=$((${EPOCHSECONDS} + $1))
    shift
    until "$@"; do
        [ "$EPOCHSECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
connected() { [ "$(count "$1" 'Initialization Sequence Completed')" -ge 1 ]; }

# The first reply after time T in FILE, or nothing. Replies are appended by
# pings running side by side, so not quite in order.
first_reply_after() { # FILE T
    awk -v t="$2" '$1 > t && (m == "" || $1 < m) { m = $1 } END { if (m != "") print m }' "$1" 2>/dev/null
}
reply_after() { [ -n "$(first_reply_after "$1" "$2")" ]; }
# Traffic is steady from the first reply after T that begins `steady_run`
# seconds of replies with no gap over 2 s (a reconnection right after the
# fault breaks the traffic that came back first).
steady_run=10
steady_after() { # FILE T
    sort -n "$1" 2>/dev/null | awk -v t="$2" -v run="$steady_run" '
        $1 <= t { next }
        start == "" || $1 - prev > 2 { start = $1 }
        { prev = $1 }
        $1 - start >= run { print start; exit }'
}
steady() { [ -n "$(steady_after "$1" "$2")" ]; }

start_probe() { # TARGET FILE
    : >"$2"
    ip netns exec "$VLAB_CLIENT_NS" "$here/lab_faults.sh" --probe "$1" "$2" &
    probe_pid=$!
}

# --- the faults ----------------------------------------------------------
# Each returns once the fault is over and sets fault_end.

fault_end=
link_down() { # SECONDS
    ip -n "$VLAB_CLIENT_NS" link set "$LINK" down
    sleep "$1"
    ip -n "$VLAB_CLIENT_NS" link set "$LINK" up
    fault_end=$(now)
}

# As on a new network: the new address first, then the old one goes.
# promote_secondaries (systemd's default) keeps the new one, of the same
# /24, when the old, first one is deleted.
address_change() {
    ip netns exec "$VLAB_CLIENT_NS" sysctl -qw "net.ipv4.conf.$LINK.promote_secondaries=1"
    ip -n "$VLAB_CLIENT_NS" addr add "$NEW_ADDR/24" dev "$LINK"
    ip -n "$VLAB_CLIENT_NS" addr del "$OLD_ADDR/24" dev "$LINK"
    fault_end=$(now)
}
# The link down, and back on a new network: another address of the same /24.
link_down_new_address() { # SECONDS
    ip -n "$VLAB_CLIENT_NS" link set "$LINK" down
    sleep "$1"
    ip netns exec "$VLAB_CLIENT_NS" sysctl -qw "net.ipv4.conf.$LINK.promote_secondaries=1"
    ip -n "$VLAB_CLIENT_NS" addr add "$NEW_ADDR/24" dev "$LINK"
    ip -n "$VLAB_CLIENT_NS" addr del "$OLD_ADDR/24" dev "$LINK"
    ip -n "$VLAB_CLIENT_NS" link set "$LINK" up
    fault_end=$(now)
}
address_restore() {
    ip -n "$VLAB_CLIENT_NS" addr add "$OLD_ADDR/24" dev "$LINK" 2>/dev/null
    ip -n "$VLAB_CLIENT_NS" addr del "$NEW_ADDR/24" dev "$LINK" 2>/dev/null
}

server_pidfile() { echo "$labdir/run/server-$1.pid"; }
server_up() { # PROTO
    local pid
    pid=$(tr -dc 0-9 <"$(server_pidfile "$1")" 2>/dev/null)
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}
server_listening() { # PROTO
    local flag=-Hlnu
    [ "$1" = tcp ] && flag=-Hlnt
    ip netns exec "$VLAB_SERVER_NS" ss "$flag" "( sport = :$VLAB_PORT )" 2>/dev/null |
        grep -q "$VLAB_SERVER_ADDR:$VLAB_PORT"
}
server_stop() { # PROTO
    local pid
    pid=$(tr -dc 0-9 <"$(server_pidfile "$1")" 2>/dev/null)
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null
    wait_for 15 eval "! kill -0 $pid 2>/dev/null" || kill -KILL "$pid" 2>/dev/null
    wait_for 5 eval "! kill -0 $pid 2>/dev/null"
}
# Started again the way the lab starts it, so that `lab down` finds it; its
# log goes on in the same file.
server_start() { # PROTO
    local p=$1 log=$labdir/server-$1.log before
    before=$(count "$log" 'Initialization Sequence Completed')
    ip netns exec "$VLAB_SERVER_NS" openvpn --log-append "$log" --writepid "$(server_pidfile "$p")" \
        --daemon "vpn-lab-$VLAB_PREFIX-$p" --config "$labdir/server-$p.conf" </dev/null >/dev/null 2>&1 ||
        return 1
    wait_for 20 eval "[ \$(count '$log' 'Initialization Sequence Completed') -gt $before ] && server_listening $p"
}
server_restart() { # PROTO DOWN-SECONDS
    server_stop "$1"
    sleep "$2"
    server_start "$1" || say "the $1 server did not come back"
    fault_end=$(now)
}

engine_killed() { # MODE DIR
    kill -KILL "$(engine_pid "$1" "$2")"
    fault_end=$(now)
    # openvpn alone is this shell's child: reaped here, quietly.
    if [ "$1" = alone ]; then { wait "$alone_pid"; } 2>/dev/null; fi
}

# --- one measurement ----------------------------------------------------

# Connects, checks that traffic flows, brings the fault about and sets
# `result` to the seconds to the first reply after it ended.
result=
trial() { # MODE PROTO KEY FAULT...
    local mode=$1 proto=$2 key=$3
    shift 3
    local d target replies log started wait_bound=$bound first settled held=0
    new_install "$key-$mode" "$proto" || { result="setup failed"; return 1; }
    d=$installed
    log=$(client_log "$mode" "$d")
    target=$VLAB_TUN_SERVER_IP_UDP
    [ "$proto" = tcp ] && target=$VLAB_TUN_SERVER_IP_TCP
    replies=$d/replies
    # A restarted server hands out its addresses from the start again: a
    # client that had another one reopens its tap, one that keeps its own
    # does not. Each way is the first client of a fresh server, so that
    # none is favoured by the order of the trials.
    if [ "$1" = server_restart ]; then
        server_stop "$proto"
        server_start "$proto" || { result="the $proto server did not start"; return 1; }
    fi
    started=$(now)
    if ! start_client "$mode" "$d" || ! wait_for 30 connected "$log"; then
        stop_client "$mode" "$d"
        result="did not connect"
        return 1
    fi
    start_probe "$target" "$replies"
    if ! wait_for 30 reply_after "$replies" "$started"; then
        stop_probe
        stop_client "$mode" "$d"
        result="no traffic before the fault"
        return 1
    fi
    if ! guard_holds "$mode"; then
        stop_probe
        stop_client "$mode" "$d"
        result="the guard let plain traffic through"
        return 1
    fi
    sleep 3  # settled: the service heeds the network from 2 s after connecting on
    say "$key, $mode: fault starts"
    case $1 in
        link_down) link_down "$2" ;;
        address_change) address_change ;;
        link_down_new_address) link_down_new_address "$2" ;;
        server_restart) server_restart "$proto" "$2" ;;
        engine_killed)
            engine_killed "$mode" "$d"
            wait_bound=$kill_bound
            ;;
    esac
    wait_for "$wait_bound" reply_after "$replies" "$fault_end"
    first=$(first_reply_after "$replies" "$fault_end")
    if [ -n "$first" ]; then
        result=$(span "$fault_end" "$first")
        wait_for $((wait_bound + steady_run + 1)) steady "$replies" "$fault_end"
        settled=$(steady_after "$replies" "$fault_end")
        if [ -z "$settled" ]; then
            result="$result, not steady within $((wait_bound + steady_run)) s"
        elif [ "$settled" != "$first" ]; then
            result="$result, steady $(span "$fault_end" "$settled")"
        fi
    elif [ "$1" = engine_killed ] && [ "$mode" = alone ] && ! kill -0 "$alone_pid" 2>/dev/null; then
        result="never (not restarted)"
    else
        result="none within ${wait_bound} s"
    fi
    stop_probe
    stop_client "$mode" "$d" || { result="$result; guard held after the stop"; held=1; }
    say "$key, $mode: $result"
    # Everything as it was for the next trial.
    ip -n "$VLAB_CLIENT_NS" link set "$LINK" up
    case $1 in address_change | link_down_new_address) address_restore ;; esac
    server_up "$proto" || server_start "$proto" || say "the $proto server is not running"
    return $held
}

# The log's growth with the link down and traffic offered: `result` is the
# bytes in log_seconds, and that rate in MB per hour.
log_growth() { # MODE PROTO KEY
    local mode=$1 proto=$2 key=$3 d log target size0 size1
    new_install "$key-$mode" "$proto" || { result="setup failed"; return 1; }
    d=$installed
    log=$(client_log "$mode" "$d")
    target=$VLAB_TUN_SERVER_IP_UDP
    [ "$proto" = tcp ] && target=$VLAB_TUN_SERVER_IP_TCP
    if ! start_client "$mode" "$d" || ! wait_for 30 connected "$log"; then
        stop_client "$mode" "$d"
        result="did not connect"
        return 1
    fi
    if ! guard_holds "$mode"; then
        stop_client "$mode" "$d"
        result="the guard let plain traffic through"
        return 1
    fi
    sleep 3
    ip netns exec "$VLAB_CLIENT_NS" ping -n -q -i 0.01 "$target" >/dev/null 2>&1 &
    flood_pid=$!
    sleep 1
    ip -n "$VLAB_CLIENT_NS" link set "$LINK" down
    size0=$(stat -c %s "$log")
    sleep "$log_seconds"
    size1=$(stat -c %s "$log")
    ip -n "$VLAB_CLIENT_NS" link set "$LINK" up
    stop_flood
    result=$(awk -v b=$((size1 - size0)) -v s="$log_seconds" \
        'BEGIN { printf "%d bytes = %.3f MB/h", b, b * 3600 / s / 1e6 }')
    stop_client "$mode" "$d" || { result="$result; guard held after the stop"; return 1; }
}

wanted() { [ "$rows" = all ] || [[ " $rows " == *" $1 "* ]]; }

table=()
failed=0
row() { # KEY LABEL FAULT...
    local key=$1 label=$2 a b c
    shift 2
    wanted "$key" || return 0
    trial build "$@" || failed=1
    a=$result
    trial alone "$@" || failed=1
    b=$result
    trial guard "$@" || failed=1
    c=$result
    table+=("$label|$a|$b|$c")
}
growth_row() { # KEY PROTO LABEL
    wanted "$1" || return 0
    local a b c
    log_growth build "$2" "$1" || failed=1
    a=$result
    log_growth alone "$2" "$1" || failed=1
    b=$result
    log_growth guard "$2" "$1" || failed=1
    c=$result
    table+=("$3|$a|$b|$c")
}

say "lab $VLAB_PREFIX up: server $VLAB_SERVER_ADDR, client $VLAB_CLIENT_NS; work folder $work"
# The guard's stop is seen by a ping outside the tunnel: it must work here.
link_open || { echo "the server's link address $VLAB_SERVER_ADDR does not answer a ping" >&2; exit 1; }
row udp5 "UDP link down 5 s" udp udp5 link_down 5
row udp30 "UDP link down 30 s" udp udp30 link_down 30
row tcp30 "TCP link down 30 s" tcp tcp30 link_down 30
row udp150 "UDP link down 150 s" udp udp150 link_down 150
row tcp150 "TCP link down 150 s" tcp tcp150 link_down 150
row udp30addr "UDP link down 30 s, back with a new address" udp udp30addr link_down_new_address 30
row tcpaddr "TCP: client address changes" tcp tcpaddr address_change
row udprestart "UDP server restarted" udp udprestart server_restart 0
row tcprestart "TCP server restarted" tcp tcprestart server_restart 0
row tcpdown120 "TCP server down 120 s" tcp tcpdown120 server_restart 120
row kill "openvpn killed (SIGKILL), UDP" udp kill engine_killed
if wanted sleep; then
    table+=("sleep (suspend, resume)|n/a (1)|n/a (1)|n/a (1)")
fi
growth_row logudp udp "log growth, UDP link down ${log_seconds} s, ping every 10 ms"
growth_row logtcp tcp "log growth, TCP link down ${log_seconds} s, ping every 10 ms"

echo
echo "openvpn: $(openvpn --version | head -n1 | cut -d' ' -f1-2); lab keepalive ${VLAB_KEEPALIVE:-10 60}"
echo "Seconds from the end of the fault to the first ping reply through the tunnel (a ping every"
echo "${BENCH_PROBE_SECONDS:-0.5} s); \"steady\" when the traffic broke off again: the start of ${steady_run} s of replies with no"
echo "gap over 2 s."
{
    echo "fault|this build (s)|openvpn alone (s)|this build, guard on (s)"
    printf '%s\n' "${table[@]}"
} | awk -F'|' '{ a[NR] = $1; b[NR] = $2; c[NR] = $3; d[NR] = $4
                 if (length($1) > w1) w1 = length($1); if (length($2) > w2) w2 = length($2)
                 if (length($3) > w3) w3 = length($3) }
               END { for (i = 1; i <= NR; i++)
                         printf "%-*s | %-*s | %-*s | %s\n", w1, a[i], w2, b[i], w3, c[i], d[i] }'
echo "log growth target: at most 1 MB per hour of the service's log/config.log (this build, either way)"
echo "guard on: leakguard.txt (leak_guard=1) in the install folder; the ping goes through the tunnel,"
echo "which the guard lets through, and the link must carry plain traffic again after the stop."
if wanted sleep; then
    echo "(1) A suspend cannot be brought about here. SIGSTOP of openvpn is none: CLOCK_BOOTTIME does"
    echo "    not run ahead of CLOCK_MONOTONIC, which the service takes for a sleep, and logind says nothing."
fi
exit $failed
