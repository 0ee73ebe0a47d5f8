#!/usr/bin/env bash
# systemd_container.sh BUILD-DIR SAVE-TEXT
# Boots a throw-away Debian 12 root with systemd, D-Bus and polkit in
# systemd-nspawn, installs edition A's .deb in it and checks, as an operator
# in the group halvex and as a user outside it, what the package promises:
# saves through the links in /opt/halvex land atomically in /var/lib/halvex,
# the operator starts, stops and sets the start type of the engine's unit
# without root, the other user is refused; the operator reaches the engine's
# management socket through /opt/halvex/run, and the engine, run as root,
# refuses an operator's configuration that would run a program or read a
# file outside its folders. SAVE-TEXT writes a file as the console does
# (platform::writeTextLines).
set -u
build=$1
saver=$2
started=$(date +%s)
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (systemd-nspawn)"; exit 77; }
for tool in cpack debootstrap systemd-nspawn nsenter openssl; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -x "$saver" ] || { echo "FAIL: $saver missing"; exit 1; }
work=$build/systemd-test
root=$work/root
mkdir -p "$work"
nspawn=
init=
cleanup() {
    if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
        [ -n "$init" ] && timeout 10 nsenter -t "$init" -a systemctl poweroff --no-block >/dev/null 2>&1
        for _ in $(seq 1 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$nspawn" 2>/dev/null
        wait "$nspawn" 2>/dev/null
    fi
    # An init that outlived its nspawn takes the whole container with it.
    if [ -n "$init" ] && [ "$(cat "/proc/$init/comm" 2>/dev/null)" = systemd ]; then
        kill -KILL "$init" 2>/dev/null
        for _ in $(seq 1 50); do [ -e "/proc/$init" ] || break; sleep 0.1; done
    fi
    # nspawn mounts in its own namespace; nothing should be left, but make sure.
    grep -o " $root/[^ ]*" /proc/mounts | sort -r | while read -r m; do umount -l "$m"; done
    rm -rf "$root"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -n "$init" ] && ct journalctl -b --no-pager -n 30 -u halvex-engine.service 2>/dev/null
    exit 1
}

(cd "$build" && rm -f halvex_*.deb && cpack -G DEB >/dev/null) || fail "cpack"
deb=$(ls "$build"/halvex_*.deb) || fail "no package"

# Debian 12 with systemd, D-Bus, polkit and the package's dependencies, kept
# as a tarball for the next run (the minimal root of package_deb when there).
base=$work/bookworm-systemd.tar
rm -rf "$root" && mkdir -p "$root"
if [ ! -s "$base" ]; then
    minbase=$build/package-test/bookworm-minbase.tar
    if [ -s "$minbase" ]; then
        tar -C "$root" -xf "$minbase"
    else
        mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
        timeout 600 debootstrap --variant=minbase bookworm "$root" "${mirror:-http://deb.debian.org/debian}" \
            >"$work/debootstrap.log" 2>&1 \
            || { echo "SKIP: no Debian archive reachable (debootstrap failed)"; exit 77; }
    fi
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -c '
        apt-get update -qq &&
        apt-get install -y -qq --no-install-recommends systemd systemd-sysv dbus polkitd \
            openvpn iproute2 adduser socat fonts-wqy-microhei libqt6widgets6 libqt6dbus6 libqt6xml6' \
        >"$work/root-setup.log" 2>&1 \
        || { echo "SKIP: no Debian archive reachable (apt-get in the root failed)"; tail -n 5 "$work/root-setup.log"; exit 77; }
    tar -C "$root" -cf "$base" .
else
    tar -C "$root" -xf "$base"
fi
# A root kept from before socat was on the list gets it now.
if [ ! -x "$root/usr/bin/socat" ]; then
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -c \
        'apt-get update -qq && apt-get install -y -qq --no-install-recommends socat' >"$work/socat.log" 2>&1 \
        || { echo "SKIP: cannot install socat in the root (no Debian archive reachable)"; exit 77; }
    tar -C "$root" -cf "$base" .
fi
mkdir -p "$root/srv/test"
cp "$deb" "$root/srv/test/halvex.deb"
cp "$saver" "$root/srv/test/save_text"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca \
    -keyout "$work/ca.key" -out "$root/srv/test/ca.crt" >/dev/null 2>&1 || fail "openssl"

# Boot it; its init is the child of systemd-nspawn.
systemd-nspawn --register=no --keep-unit -D "$root" -b --console=passive >"$work/boot.log" 2>&1 &
nspawn=$!
# (nspawn's first child only sets up the container and ends.)
for _ in $(seq 1 100); do
    for p in $(ps -o pid= --ppid "$nspawn" 2>/dev/null); do
        [ "$(cat "/proc/$p/comm" 2>/dev/null)" = systemd ] && init=$p
    done
    [ -n "$init" ] && break
    sleep 0.2
done
[ -n "$init" ] || fail "the container did not start: $(tail -n 5 "$work/boot.log")"
ct() { timeout 120 nsenter -t "$init" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
as() { local user=$1; shift; ct runuser -u "$user" -- "$@"; }
state=
for _ in $(seq 1 120); do
    state=$(ct systemctl is-system-running 2>/dev/null)
    case $state in running | degraded) break ;; esac
    sleep 0.5
done
case $state in running | degraded) ;; *) fail "systemd in the container is '$state'" ;; esac
echo "container up ($state) after $(($(date +%s) - started)) s"

ct env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /srv/test/halvex.deb \
    >"$work/install.log" 2>&1 || { tail -n 20 "$work/install.log"; fail "apt-get install"; }
ct useradd -m -G halvex op || fail "useradd op"
ct useradd -m other || fail "useradd other"
[ "$(ct systemctl is-enabled halvex-boot.service)" = enabled ] || fail "the boot unit is not enabled"
[ "$(ct stat -c '%a %U:%G' /run/halvex)" = "750 root:halvex" ] || fail "/run/halvex: $(ct stat -c '%a %U:%G' /run/halvex)"

engine_state() { ct systemctl is-active halvex-engine.service; }
# Processes by name, as the console counts them.
count() { ct sh -c "grep -lx '$1' /proc/[0-9]*/comm 2>/dev/null | wc -l"; }

# The operator saves as the console does: through the links, atomically.
as op /srv/test/save_text /opt/halvex/config.ovpn default client 'dev tun' 'proto udp' \
    'remote 127.0.0.1 1194' 'resolv-retry infinite' nobind 'auth-user-pass pwd.txt' 'ca ca.crt' \
    || fail "op cannot save config.ovpn"
as op /srv/test/save_text /opt/halvex/pwd.txt private user secret || fail "op cannot save pwd.txt"
as op xargs -d '\n' -a /srv/test/ca.crt /srv/test/save_text /opt/halvex/ca.crt default \
    || fail "op cannot save ca.crt"
while read -r path want; do
    [ -L "$root/opt/halvex/${path##*/}" ] || fail "the save replaced the link of $path"
    got=$(ct stat -c '%F %a %U:%G' "$path")
    [ "$got" = "$want" ] || fail "$path is '$got', want '$want'"
done <<'TABLE'
/var/lib/halvex/config.ovpn regular file 644 op:halvex
/var/lib/halvex/pwd.txt regular file 600 op:halvex
/var/lib/halvex/ca.crt regular file 644 op:halvex
TABLE
[ "$(as op cat /opt/halvex/config.ovpn | head -n 1)" = $'client\r' ] || fail "config.ovpn reads back wrong"
as other cat /opt/halvex/config.ovpn >/dev/null 2>&1 && fail "other reads the operator's configuration"
echo "saves go through the links into /var/lib/halvex"

# Start and stop through systemd, as the operator.
out=$(as op /opt/halvex/bin/openvpnserv -start 2>&1) || fail "op -start: $out"
[ "$(engine_state)" = active ] || fail "the engine is $(engine_state) after -start"
[ "$(count openvpnserv)" -ge 1 ] || fail "no openvpnserv process after -start"
[ "$(ct stat -c %U "/proc/$(ct systemctl show -p MainPID --value halvex-engine.service)")" = root ] \
    || fail "the engine does not run as root"
for _ in $(seq 1 50); do ct grep -q 'openvpn' /var/log/halvex/config.log 2>/dev/null && break; sleep 0.1; done
as op head -n 1 /opt/halvex/log/config.log | grep -q 'VPN service started' || fail "op cannot read the engine's log"
sleep 1
[ "$(engine_state)" = active ] || fail "the engine ended: $(ct tail -n 5 /var/log/halvex/config.log)"
[ "$(count openvpn)" -ge 1 ] || fail "no openvpn under the engine: $(ct tail -n 5 /var/log/halvex/config.log)"
out=$(as op /opt/halvex/bin/openvpnserv -start 2>&1) || fail "a second -start: $out"
# The console's management socket, as the operator (a member of the group
# halvex besides their own): openvpn greets with >INFO:. Someone outside the
# group does not get through /run/halvex.
sock=/opt/halvex/run/management.sock
for _ in $(seq 1 50); do ct test -S "$sock" && break; sleep 0.1; done
ct test -S "$sock" || fail "no management socket: $(ct ls -la /run/halvex/)"
heard=$(as op timeout 10 sh -c "(sleep 1; echo quit) | socat -t 3 - UNIX-CONNECT:$sock" 2>&1)
echo "$heard" | grep -q '^>INFO:' || fail "op does not reach the management socket: $heard"
as other timeout 10 sh -c "echo quit | socat -t 1 - UNIX-CONNECT:$sock" >/dev/null 2>&1 \
    && fail "other reaches the management socket"
echo "op reads the management interface: $(echo "$heard" | head -n 1 | cut -c 1-40)..."
out=$(as op /opt/halvex/bin/openvpnserv -stop 2>&1) || fail "op -stop: $out"
[ "$(engine_state)" = inactive ] || fail "the engine is $(engine_state) after -stop"
[ "$(count openvpnserv)" -eq 0 ] && [ "$(count openvpn)" -eq 0 ] \
    || fail "engine processes left after -stop"
echo "op started and stopped the engine through systemd"

# Start type: the flag file, which the always-enabled boot unit looks for.
as op /opt/halvex/bin/openvpnserv -startup auto >/dev/null || fail "op -startup auto"
ct test -f /var/lib/halvex/start-on-boot || fail "no flag file after -startup auto"
ct systemctl restart halvex-boot.service || fail "the boot unit failed"
[ "$(engine_state)" = active ] || fail "the boot unit did not start the engine"
as op /opt/halvex/bin/openvpnserv -remove >/dev/null || fail "op -remove"
[ "$(engine_state)" = inactive ] || fail "the engine still runs after -remove"
ct test -e /var/lib/halvex/start-on-boot && fail "-remove left start-on-boot set"
as op /opt/halvex/bin/openvpnserv -startup auto >/dev/null || fail "op -startup auto"
as op /opt/halvex/bin/openvpnserv -startup demand >/dev/null || fail "op -startup demand"
ct test -e /var/lib/halvex/start-on-boot && fail "flag file left after -startup demand"
ct systemctl restart halvex-boot.service
[ "$(engine_state)" = inactive ] || fail "the boot unit started the engine without the flag"
echo "start-on-boot follows -startup auto and demand"

# The polkit rule grants the engine's unit and the verbs start, stop and
# restart to the group, and nothing else. user, command, expected outcome.
while read -r user verb unit want; do
    if as "$user" systemctl --no-ask-password "$verb" "$unit" >/dev/null 2>&1; then got=yes; else got=no; fi
    [ "$got" = "$want" ] || fail "$user: systemctl $verb $unit allowed=$got, want $want"
    ct systemctl stop halvex-engine.service
done <<'TABLE'
op restart halvex-engine.service yes
op stop halvex-engine.service yes
op start halvex-boot.service no
op enable halvex-boot.service no
op mask halvex-engine.service no
other start halvex-engine.service no
TABLE

# Someone outside the group is refused, and told why.
out=$(as other /opt/halvex/bin/openvpnserv -start 2>&1) && fail "other may start the engine"
echo "$out" | grep -q 'group halvex' || fail "other's refusal does not name the group: $out"
[ "$(engine_state)" = inactive ] || fail "other's -start started the engine"
out=$(as other /opt/halvex/bin/openvpnserv -startup auto 2>&1) && fail "other may set the start type"
echo "$out" | grep -q 'group halvex' || fail "other's refusal does not name the group: $out"
echo "other is refused: $(echo "$out" | head -n 1)"

# The engine runs as root: an operator's configuration that would run a
# program, or a file of theirs that leads elsewhere, is refused and the log
# (GBK) says why; no openvpn runs. name, how to break it, what the log says.
as op cp /var/lib/halvex/config.ovpn /var/lib/halvex/config.good || fail "op cannot copy the config"
refused_start() {
    as op /opt/halvex/bin/openvpnserv -start >/dev/null 2>&1
    for _ in $(seq 1 50); do
        ct sh -c 'iconv -f GBK -t UTF-8 /var/log/halvex/config.log' 2>/dev/null | grep -q "$1" && break
        sleep 0.1
    done
    ct sh -c 'iconv -f GBK -t UTF-8 /var/log/halvex/config.log' | grep -q "$1" \
        || fail "$2: the log does not say '$1': $(ct tail -n 3 /var/log/halvex/config.log)"
    [ "$(count openvpn)" -eq 0 ] || fail "$2: openvpn runs"
    ct systemctl stop halvex-engine.service
    ct systemctl reset-failed halvex-engine.service 2>/dev/null
}
as op /srv/test/save_text /opt/halvex/config.ovpn default client 'dev tun' 'remote 127.0.0.1 1194' \
    'up /bin/true' 'auth-user-pass pwd.txt' || fail "op cannot save config.ovpn"
refused_start '配置文件第4行的指令“up”会运行外部程序' "an up line"
as op cp /var/lib/halvex/config.good /var/lib/halvex/config.ovpn
as op ln -sfn /etc/shadow /var/lib/halvex/ca.crt || fail "op cannot link ca.crt"
refused_start 'ca.crt 实际位于安装目录和 /var/lib/halvex 以外（/etc/shadow）' "ca.crt linked to /etc/shadow"
echo "the engine refuses an up line and a ca.crt that leads to /etc/shadow"

echo "passed in $(($(date +%s) - started)) s"
