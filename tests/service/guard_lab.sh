#!/usr/bin/env bash
# guard_lab.sh LAB OPENVPNSERV
#
# The leak guard against the VPN lab: the real server, the real openvpn run
# by the service as root without systemd, the real kernel. A probe (UDP
# datagrams to the server's own link address, outside the tunnel) is
# counted where it arrives, by a listener there, during each phase of a
# VPN's life; with the guard on none may arrive until an operator's stop,
# and the tunnel must carry traffic whenever it is connected. With the
# guard off the same probe arrives (the control). Prints one row per phase;
# fails when a phase leaks or a tunnel does not carry traffic.
set -u
export LC_ALL=C
lab=$1 serv=$2
[ -x "$lab" ] || { echo "SKIP: VPN lab not found at $lab"; exit 77; }
reason=$("$lab" check 2>&1) || { echo "SKIP: VPN lab unavailable: $reason"; exit 77; }
export VLAB_PREFIX=${GUARD_LAB_PREFIX:-vguard}
work=$(mktemp -d /tmp/guard-lab.XXXXXX)
labdir=$work/lab
d=$work/install
failed=0

say() { printf '[guard_lab] %s\n' "$*"; }
in_client() { ip netns exec "$VLAB_CLIENT_NS" "$@"; }
cleanup() {
    trap - EXIT INT TERM HUP
    [ -n "${listener:-}" ] && kill "$listener" 2>/dev/null
    [ -n "${VLAB_CLIENT_NS:-}" ] && timeout 30 ip netns exec "$VLAB_CLIENT_NS" "$d/bin/openvpnserv" -stop >/dev/null 2>&1
    "$lab" down --kill-strays "$labdir" >/dev/null 2>&1
    if [ "$failed" != 0 ] || [ "${GUARD_LAB_KEEP:-0}" = 1 ]; then say "log: $d/log/config.log"; tail -n 60 "$d/log/config.log" 2>/dev/null | iconv -f GBK -t UTF-8 -c; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

"$lab" up "$labdir" >"$work/lab-up.log" 2>&1 || { cat "$work/lab-up.log"; echo "lab up failed"; exit 1; }
# shellcheck disable=SC1091
. "$labdir/lab.env"
mkdir -p "$d/bin" "$d/log" "$d/run"
"$lab" sample "$labdir" "$d" --edition A --proto udp --cipher AES-128-CBC >/dev/null || { echo "lab sample failed"; exit 1; }
cp "$serv" "$d/bin/openvpnserv"
# Saved as the console saves it: a new file put in place.
guard() {
    printf 'leak_guard=%s\r\nleak_guard_lan=0\r\n' "$1" >"$d/leakguard.txt.new"
    mv -f "$d/leakguard.txt.new" "$d/leakguard.txt"
}
tunnel_back() { # within 90 s
    local i
    for i in $(seq 90); do tunnel_works && return 0; sleep 1; done
    return 1
}

# A listener on the server's own link address (outside the tunnel) counts
# the probe's datagrams (perl-base is part of every Debian system).
ip netns exec "$VLAB_SERVER_NS" perl -MIO::Socket::INET -e '
    my $s = IO::Socket::INET->new(LocalAddr => "$ARGV[0]:9", Proto => "udp") or die "$!";
    my $n = 0; open(my $f, ">", $ARGV[1]); print $f "0\n"; close $f;
    while ($s->recv(my $b, 2000)) { $n++; open($f, ">", "$ARGV[1].new"); print $f "$n\n"; close $f;
        rename("$ARGV[1].new", $ARGV[1]) }' "$VLAB_SERVER_ADDR" "$work/probe.count" &
listener=$!
for _ in $(seq 50); do [ -s "$work/probe.count" ] && break; sleep 0.1; done
arrived() { cat "$work/probe.count" 2>/dev/null || echo 0; }
# Sends 20 datagrams over about 2 s; prints how many arrived.
probe() {
    local before after
    before=$(arrived)
    in_client bash -c "for i in \$(seq 20); do echo x 2>/dev/null >/dev/udp/$VLAB_SERVER_ADDR/9; sleep 0.1; done" 2>/dev/null
    sleep 0.3
    after=$(arrived)
    echo $((after - before))
}
tunnel_works() { in_client ping -n -c1 -W2 "$VLAB_TUNNEL_SERVER_ADDR" >/dev/null 2>&1; }
connected_count() {
    local n
    n=$(grep -c 'Initialization Sequence Completed' "$d/log/config.log" 2>/dev/null)
    echo "${n:-0}"
}
wait_connected() { # COUNT-BEFORE: a new connection within 90 s, and the tunnel carrying traffic
    local i
    for i in $(seq 900); do
        [ "$(connected_count)" -gt "$1" ] && tunnel_works && return 0
        sleep 0.1
    done
    return 1
}
row() { # PHASE EXPECT(0|some) [TUNNEL]
    local n
    n=$(probe)
    local ok=yes
    if [ "$2" = 0 ] && [ "$n" != 0 ]; then ok=no; fi
    if [ "$2" = some ] && [ "$n" = 0 ]; then ok=no; fi
    printf '%-40s %3s of 20 arrived   %s\n' "$1" "$n" "$([ $ok = yes ] && echo ok || echo LEAK/FAULT)"
    [ $ok = yes ] || failed=1
}
start() { in_client "$d/bin/openvpnserv" -start >/dev/null 2>&1 || { say "the service did not start"; failed=1; }; }
stop() { timeout 30 ip netns exec "$VLAB_CLIENT_NS" "$d/bin/openvpnserv" -stop >/dev/null 2>&1; }
engine_pid() { tr -dc 0-9 <"$d/run/openvpn.pid" 2>/dev/null; }
service_pid() { tr -dc 0-9 <"$d/run/openvpnserv.pid" 2>/dev/null; }
server_pid() { tr -dc 0-9 <"$VLAB_SERVER_PIDFILE_UDP" 2>/dev/null; }

# The control: without the guard the probe arrives, also while connected.
VLAB_TUNNEL_SERVER_ADDR=$VLAB_TUN_SERVER_IP_UDP
guard 0
row "guard off, no VPN" some
start
before=0
wait_connected "$before" || { say "no connection without the guard"; failed=1; }
row "guard off, connected" some
stop

guard 1
start
before=0
row "guard on, starting" 0
wait_connected "$before" || { say "no connection with the guard"; failed=1; exit 1; }
row "guard on, connected (tunnel works)" 0

ip -n "$VLAB_CLIENT_NS" link set "$VLAB_PREFIX-c" down
sleep 5
row "guard on, link down" 0
sleep 15
ip -n "$VLAB_CLIENT_NS" link set "$VLAB_PREFIX-c" up
row "guard on, link back" 0
tunnel_back || { say "the tunnel carries no traffic after the link came back"; failed=1; }
row "guard on, connected again" 0

before=$(connected_count)
kill -TERM "$(server_pid)" 2>/dev/null
row "guard on, server stopped" 0
ip netns exec "$VLAB_SERVER_NS" openvpn --log-append "$labdir/server-udp.log" --writepid "$labdir/run/server-udp.pid" \
    --daemon "vpn-lab-$VLAB_PREFIX-udp" --config "$labdir/server-udp.conf" </dev/null >/dev/null 2>&1
wait_connected "$before" || { say "no connection after the server restarted"; failed=1; }
row "guard on, server restarted, connected" 0

before=$(connected_count)
kill -KILL "$(engine_pid)" 2>/dev/null
row "guard on, openvpn killed" 0
wait_connected "$before" || { say "no connection after openvpn was killed"; failed=1; }
row "guard on, connected after the kill" 0

kill -KILL "$(service_pid)" 2>/dev/null
sleep 1
row "guard on, service killed" 0
start
before=0
iconv -f GBK -t UTF-8 "$d/log/config.log" | grep -q '接管上次留下的断网保护'  || { say "the new service did not take the guard over"; failed=1; }
wait_connected "$before" || { say "no connection after the service was started again"; failed=1; }
row "guard on, service started again" 0

# Turned off while connected: at once, without a new connection.
before=$(connected_count)
guard 0
sleep 1
row "guard turned off while connected" some
guard 1
sleep 1
row "guard turned on while connected" 0
[ "$(connected_count)" = "$before" ] || { say "turning the guard off and on reconnected"; failed=1; }
tunnel_works || { say "the tunnel stopped carrying traffic"; failed=1; }

kill -KILL "$(service_pid)" 2>/dev/null
sleep 1
stop
row "stopped (after a killed service)" some

# A failed login ends openvpn for good; with the guard the service stays,
# holding it, until the operator's stop.
"$lab" sample "$labdir" "$d" --edition A --proto udp --cipher AES-128-CBC --password wrong >/dev/null
start
for _ in $(seq 300); do
    iconv -f GBK -t UTF-8 "$d/log/config.log" 2>/dev/null | grep -q '断网保护继续阻止' && break
    sleep 0.1
done
iconv -f GBK -t UTF-8 "$d/log/config.log" | grep -q '断网保护继续阻止' || { say "the service did not hold the guard after the failed login"; failed=1; }
pid=$(service_pid)
[ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || { say "the service ended after the failed login"; failed=1; }
row "guard on, login failed, service waits" 0
stop
row "stopped after the failed login" some
exit "$failed"
