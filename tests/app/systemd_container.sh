#!/usr/bin/env bash
# systemd_container.sh BUILD-DIR SAVE-TEXT [LAB]
# Boots a throw-away Debian 12 root with systemd, D-Bus, polkit and
# systemd-resolved in systemd-nspawn, installs edition A's .deb in it and checks, as an operator
# in the group halvex and as a user outside it, what the package promises:
# saves through the links in /opt/halvex land atomically in /var/lib/halvex,
# the operator starts, stops and sets the start type of the engine's unit
# without root, the other user is refused; the operator reaches the engine's
# management socket through /opt/halvex/run, and the engine refuses an
# operator's configuration that would run a program or read a file outside
# its folders. openvpn runs as halvex-tunnel, which can neither replace the
# consoles' socket nor change a link's name servers; the service applies the
# server's name servers and domains to its tunnel's link in systemd-resolved
# (the every-name way for a full tunnel only), takes them back, and leaves
# the machine's own links alone. SAVE-TEXT writes a file as the console does
# (platform::writeTextLines). Where LAB (the VPN lab's script) can run, the
# container boots inside the lab's client network namespace and connects to
# its server; otherwise it has a network of its own, and openvpn's DNS hook
# is run by hand, where it must change nothing.
set -u
build=$1
. "$(dirname "$0")/apt_sources.sh"
saver=$2
lab=${3:-}
started=$(date +%s)
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (systemd-nspawn)"; exit 77; }
for tool in cpack dpkg-shlibdeps dpkg-deb debootstrap systemd-nspawn nsenter openssl; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
# systemd-nspawn boots a container only on a cgroup hierarchy it can use:
# cgroups v2, or v1 with systemd's own hierarchy.
cgroups=$(stat -fc %T /sys/fs/cgroup 2>/dev/null)
case $cgroups in
    cgroup2fs) ;;
    tmpfs) [ -d /sys/fs/cgroup/systemd ] || [ -d /sys/fs/cgroup/unified ] \
               || { echo "SKIP: no cgroup hierarchy of systemd under /sys/fs/cgroup: systemd-nspawn cannot boot a container"; exit 77; } ;;
    *) echo "SKIP: no cgroups mounted at /sys/fs/cgroup (${cgroups:-nothing there}): systemd-nspawn cannot boot a container"
       exit 77 ;;
esac
[ -x "$saver" ] || { echo "FAIL: $saver missing"; exit 1; }
work=$build/systemd-test
root=$work/root
mkdir -p "$work"
nspawn=
init=
labdir=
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
    [ -n "$labdir" ] && "$lab" down --kill-strays "$labdir" >/dev/null 2>&1
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -n "$init" ] && ct journalctl -b --no-pager -n 30 -u halvex-engine.service 2>/dev/null
    [ -n "$init" ] && ct sh -c 'tail -n 8 /var/log/halvex/config.log | iconv -f GBK -t UTF-8' 2>/dev/null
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
        mirror=$(apt_archive)
        [ -n "$mirror" ] || { echo "SKIP: this machine's apt sources name no Debian archive"; exit 77; }
        timeout 600 debootstrap --variant=minbase bookworm "$root" "$mirror" \
            >"$work/debootstrap.log" 2>&1 \
            || { echo "SKIP: no Debian archive reachable (debootstrap failed)"; exit 77; }
    fi
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -c '
        apt-get update -qq &&
        apt-get install -y -qq --no-install-recommends systemd systemd-sysv dbus polkitd \
            openvpn iproute2 adduser socat systemd-resolved fonts-wqy-microhei libqt6widgets6 \
            libqt6dbus6 libqt6xml6' \
        >"$work/root-setup.log" 2>&1 \
        || { echo "SKIP: no Debian archive reachable (apt-get in the root failed)"; tail -n 5 "$work/root-setup.log"; exit 77; }
    tar -C "$root" -cf "$base" .
else
    tar -C "$root" -xf "$base"
fi
# A root kept from before socat and systemd-resolved were on the list gets
# them now. (resolved makes /etc/resolv.conf a link to its own file: the
# copy replaces the link, never writes where it leads.)
if [ ! -x "$root/usr/bin/socat" ] || [ ! -x "$root/lib/systemd/systemd-resolved" ]; then
    cp --remove-destination /etc/resolv.conf "$root/etc/resolv.conf"
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -c \
        'apt-get update -qq && apt-get install -y -qq --no-install-recommends socat systemd-resolved' \
        >"$work/packages.log" 2>&1 \
        || { echo "SKIP: cannot install socat, systemd-resolved in the root (no Debian archive reachable)"; exit 77; }
    tar -C "$root" -cf "$base" .
fi
# The container's network is not the machine's: what the package needs is
# installed now, from the machine's archive.
deps=$(dpkg-deb -f "$deb" Depends)
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
if ! in_root apt-get satisfy -s -qq "$deps" >/dev/null 2>&1 || in_root apt-get satisfy -s "$deps" 2>/dev/null | grep -q '^Inst '; then
    cp --remove-destination /etc/resolv.conf "$root/etc/resolv.conf"
    { in_root apt-get update -qq && in_root apt-get satisfy -y -qq --no-install-recommends "$deps"; } \
        >"$work/deps.log" 2>&1 \
        || { echo "SKIP: cannot install the package's dependencies in the root (no Debian archive reachable)"; tail -n 5 "$work/deps.log"; exit 77; }
    tar -C "$root" -cf "$base" .
fi
mkdir -p "$root/srv/test"
cp "$deb" "$root/srv/test/halvex.deb"
cp "$saver" "$root/srv/test/save_text"
cp "$(dirname "$saver")/import_text" "$root/srv/test/import_text"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca \
    -keyout "$work/ca.key" -out "$root/srv/test/ca.crt" >/dev/null 2>&1 || fail "openssl"

# The network: the VPN lab's client namespace, with the right to make the
# tunnel's device, or one of its own (the lab's prefix keeps it apart from
# other tests' labs).
network=(--private-network)
if [ -n "$lab" ] && why=$("$lab" check 2>&1); then
    labdir=$work/lab
    VLAB_PREFIX=vct "$lab" up "$labdir" >"$work/lab.log" 2>&1 || fail "lab up: $(tail -n 3 "$work/lab.log")"
    network=(--network-namespace-path=/run/netns/vct-cli --capability=CAP_NET_ADMIN)
    mkdir -p "$root/srv/test/lab"
    "$lab" sample "$labdir" "$root/srv/test/lab" --edition A --proto udp >/dev/null || fail "lab sample"
    "$lab" sample "$labdir" "$root/srv/test/lab-otp" --edition A --proto udp --auth prompt >/dev/null \
        || fail "lab sample (one-time password)"
    chmod -R a+rX "$root/srv/test/lab" "$root/srv/test/lab-otp"
else
    echo "the VPN lab cannot run here (${why:-no lab given}): no tunnel is made, openvpn's DNS hook is run by hand only"
fi

ct() { timeout 120 nsenter -t "$init" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
as() { local user=$1; shift; ct runuser -u "$user" -- "$@"; }
# Boots the root; its init is the child of systemd-nspawn.
boot_container() {
    init=
    systemd-nspawn --register=no --keep-unit -D "$root" -b --console=passive "${network[@]}" \
        --resolv-conf=off >"$work/boot.log" 2>&1 &
    nspawn=$!
    # (nspawn's first child only sets up the container and ends.)
    for _ in $(seq 1 100); do
        for p in $(ps -o pid= --ppid "$nspawn" 2>/dev/null); do
            [ "$(cat "/proc/$p/comm" 2>/dev/null)" = systemd ] && init=$p
        done
        [ -n "$init" ] && break
        sleep 0.2
    done
    if [ -z "$init" ] && grep -qi 'cgroup' "$work/boot.log"; then
        echo "SKIP: systemd-nspawn cannot boot a container on this machine's cgroups: $(grep -i -m 1 cgroup "$work/boot.log")"
        exit 77
    fi
    [ -n "$init" ] || fail "the container did not start: $(tail -n 5 "$work/boot.log")"
    state=
    for _ in $(seq 1 120); do
        state=$(ct systemctl is-system-running 2>/dev/null)
        case $state in running | degraded) break ;; esac
        sleep 0.5
    done
    case $state in running | degraded) ;; *) fail "systemd in the container is '$state'" ;; esac
    # nspawn mounted /sys outside the lab's network namespace: its network
    # links are another namespace's. They become the lab's, as
    # `ip netns exec` makes them, before anything of the package starts.
    if [ -n "$labdir" ]; then
        ct sh -c 'mkdir -p /run/lab-sys && mount -t sysfs -o ro sysfs /run/lab-sys &&
            mount --bind /run/lab-sys/class/net /sys/class/net &&
            mount --bind /run/lab-sys/devices/virtual/net /sys/devices/virtual/net' \
            || fail "cannot show the lab's links in the container's /sys"
    fi
}
boot_container
echo "container up ($state) after $(($(date +%s) - started)) s"

ct env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /srv/test/halvex.deb \
    >"$work/install.log" 2>&1 || { tail -n 20 "$work/install.log"; fail "apt-get install"; }
ct useradd -m -G halvex op || fail "useradd op"
ct useradd -m other || fail "useradd other"
ct useradd -m -G halvex op2 || fail "useradd op2"

# An operator replaces the package's config/ folder with a link to
# /etc/profile.d and the settings file with a link to nowhere; installing the
# same package again follows neither: /etc/profile.d keeps its owner, mode
# and files, and the link's target is not created.
profile_d() { ct find /etc/profile.d -printf '%p %y %m %u:%g\n'; }
before=$(profile_d)
as op sh -c 'mv /var/lib/halvex/config /var/lib/halvex/config.mine &&
    ln -s /etc/profile.d /var/lib/halvex/config &&
    rm /etc/halvex/kongzitai.txt && ln -s /etc/kongzitai.planted /etc/halvex/kongzitai.txt' \
    || fail "op cannot plant the links"
ct env DEBIAN_FRONTEND=noninteractive dpkg -i /srv/test/halvex.deb >"$work/reinstall.log" 2>&1 \
    || { tail -n 20 "$work/reinstall.log"; fail "installing the package again over the links"; }
after=$(profile_d)
[ "$before" = "$after" ] || fail "/etc/profile.d changed: $(diff <(echo "$before") <(echo "$after"))"
ct test -e /etc/kongzitai.planted -o -L /etc/kongzitai.planted && fail "the settings file was written through the link"
for link in /var/lib/halvex/config /etc/halvex/kongzitai.txt; do
    ct test -L "$link" || fail "$link, the operator's link, was replaced"
done
grep -q 'is a link' "$work/reinstall.log" || fail "the install does not say it left the links: $(cat "$work/reinstall.log")"
# Without the links, installing again puts the folder and the file back.
as op sh -c 'rm /var/lib/halvex/config /etc/halvex/kongzitai.txt &&
    mv /var/lib/halvex/config.mine /var/lib/halvex/config' || fail "op cannot take the links away"
ct env DEBIAN_FRONTEND=noninteractive dpkg -i /srv/test/halvex.deb >"$work/reinstall.log" 2>&1 \
    || { tail -n 20 "$work/reinstall.log"; fail "installing the package again"; }
while read -r path want; do
    got=$(ct stat -c '%F %a %U:%G' "$path")
    [ "$got" = "$want" ] || fail "after installing again $path is '$got', want '$want'"
done <<'TABLE'
/var/lib/halvex/config directory 2770 root:halvex
/etc/halvex/kongzitai.txt regular file 660 root:halvex
TABLE
echo "installing again follows no link an operator left in the package's folders"
[ "$(ct systemctl is-enabled halvex-boot.service)" = enabled ] || fail "the boot unit is not enabled"
[ "$(ct stat -c '%a %U:%G' /run/halvex)" = "750 halvex-openvpn:halvex" ] || fail "/run/halvex: $(ct stat -c '%a %U:%G' /run/halvex)"
[ "$(ct stat -c '%a %U:%G' /run/halvex/engine)" = "2750 halvex-openvpn:halvex-tunnel" ] || fail "/run/halvex/engine: $(ct stat -c '%a %U:%G' /run/halvex/engine)"
[ "$(ct stat -c '%a %U:%G' /var/log/halvex)" = "2750 halvex-openvpn:halvex" ] || fail "/var/log/halvex: $(ct stat -c '%a %U:%G' /var/log/halvex)"
for user in halvex-openvpn halvex-tunnel; do
    [ "$(ct id -Gn "$user")" = "$user" ] || fail "the engine's user $user is missing or in other groups: $(ct id "$user" 2>&1)"
done

# The engine's sandbox, as systemd scores the loaded unit: at most 2.2, well
# below systemd-networkd's own 2.8 (openvpn's own user costs the service
# CAP_SETUID and CAP_SETGID).
exposure=$(ct systemd-analyze security --no-pager halvex-engine.service 2>&1 | grep 'Overall exposure level')
echo "${exposure:-no exposure score}"
level=$(echo "$exposure" | grep -o '[0-9]*\.[0-9]' | head -n 1)
[ -n "$level" ] || fail "systemd-analyze security gave no score"
awk -v l="$level" 'BEGIN { exit !(l <= 2.2) }' \
    || fail "the engine's exposure is $level, above 2.2; what counts: $(ct systemd-analyze security --no-pager halvex-engine.service 2>&1 | grep '✗')"
# The boot unit runs a placeholder only: as a dynamic user, without sockets.
level=$(ct systemd-analyze security --no-pager halvex-boot.service 2>&1 | grep 'Overall exposure level' \
    | grep -o '[0-9]*\.[0-9]' | head -n 1)
awk -v l="${level:-9}" 'BEGIN { exit !(l <= 0.2) }' || fail "the boot unit's exposure is ${level:-unknown}, above 0.2"
# The guard's boot unit: the packet filter's right alone, no network.
level=$(ct systemd-analyze security --no-pager halvex-guard.service 2>&1 | grep 'Overall exposure level' \
    | grep -o '[0-9]*\.[0-9]' | head -n 1)
awk -v l="${level:-9}" 'BEGIN { exit !(l <= 1.3) }' || fail "the guard unit's exposure is ${level:-unknown}, above 1.3"

engine_state() { ct systemctl is-active halvex-engine.service; }
# Processes by name, as the console counts them.
count() { ct sh -c "grep -lx '$1' /proc/[0-9]*/comm 2>/dev/null | wc -l"; }

# The operator saves as the console does: through the links, atomically.
as op /srv/test/save_text /opt/halvex/config.ovpn shared client 'dev tun' 'proto udp' \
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
/var/lib/halvex/config.ovpn regular file 640 op:halvex
/var/lib/halvex/pwd.txt regular file 600 op:halvex
/var/lib/halvex/ca.crt regular file 644 op:halvex
TABLE
[ "$(as op cat /opt/halvex/config.ovpn | head -n 1)" = $'client\r' ] || fail "config.ovpn reads back wrong"
as other cat /opt/halvex/config.ovpn >/dev/null 2>&1 && fail "other reads the operator's configuration"
as op2 cat /opt/halvex/config.ovpn >/dev/null 2>&1 || fail "a second operator cannot read the configuration"
echo "saves go through the links into /var/lib/halvex"

# Start and stop through systemd, as the operator.
out=$(as op /opt/halvex/bin/openvpnserv -start 2>&1) || fail "op -start: $out"
[ "$(engine_state)" = active ] || fail "the engine is $(engine_state) after -start"
# The unit counts as started once systemd has forked it: the program's
# name shows a moment later.
for _ in $(seq 1 100); do [ "$(count openvpnserv)" -ge 1 ] && break; sleep 0.1; done
[ "$(count openvpnserv)" -ge 1 ] || fail "no openvpnserv process after -start: $(ct systemctl status --no-pager halvex-engine.service 2>&1 | tail -n 5)"
[ "$(ct stat -c %U "/proc/$(ct systemctl show -p MainPID --value halvex-engine.service)")" = halvex-openvpn ] \
    || fail "the engine does not run as halvex-openvpn"
for _ in $(seq 1 50); do ct grep -q 'openvpn' /var/log/halvex/config.log 2>/dev/null && break; sleep 0.1; done
as op head -n 1 /opt/halvex/log/config.log | grep -q 'VPN service started' || fail "op cannot read the engine's log"
sleep 1
[ "$(engine_state)" = active ] || fail "the engine ended: $(ct tail -n 5 /var/log/halvex/config.log)"
[ "$(count openvpn)" -ge 1 ] || fail "no openvpn under the engine: $(ct tail -n 5 /var/log/halvex/config.log)"
# openvpn runs as a user of its own, the service as the engine's user.
owners() { ct sh -c "for p in \$(grep -lx '$1' /proc/[0-9]*/comm); do stat -c %U \${p%/comm} 2>/dev/null; done" | sort -u | paste -sd ' '; }
[ "$(owners openvpn)" = halvex-tunnel ] || fail "openvpn runs as '$(owners openvpn)', not as halvex-tunnel alone"
[ "$(owners openvpnserv)" = halvex-openvpn ] || fail "the service runs as '$(owners openvpnserv)', not as halvex-openvpn alone"
out=$(as op /opt/halvex/bin/openvpnserv -start 2>&1) || fail "a second -start: $out"
# The console's management socket, as the operator (a member of the group
# halvex besides their own): openvpn greets with >INFO:. Someone outside the
# group does not get through /run/halvex.
sock=/opt/halvex/run/management.sock
for _ in $(seq 1 150); do ct test -S "$sock" && break; sleep 0.1; done
ct test -S "$sock" || fail "no management socket: $(ct ls -la /run/halvex/)"
heard=$(as op timeout 10 sh -c "(sleep 1; echo quit) | socat -t 3 - UNIX-CONNECT:$sock" 2>&1)
echo "$heard" | grep -q '^>INFO:' || fail "op does not reach the management socket: $heard"
as other timeout 10 sh -c "echo quit | socat -t 1 - UNIX-CONNECT:$sock" >/dev/null 2>&1 \
    && fail "other reaches the management socket"
echo "op reads the management interface: $(echo "$heard" | head -n 1 | cut -c 1-40)..."
# Two operators at once: the service serves both, each hears its own
# replies, and what a console may not send gets openvpn's own refusal (at
# once, ahead of replies openvpn still owes).
# openvpn's socket, in engine/, is the service's alone.
first=$(mktemp)
as op timeout 10 sh -c "(sleep 3; echo state; sleep 1; echo quit) | socat -t 3 - UNIX-CONNECT:$sock" \
    >"$first" 2>&1 &
reader=$!
sleep 1
second=$(as op2 timeout 10 sh -c "(sleep 1; echo state; echo 'verb 9'; echo 'signal SIGTERM';
    sleep 2) | socat -t 3 - UNIX-CONNECT:$sock" 2>&1)
wait "$reader"
for heard in "$(cat "$first")" "$second"; do
    echo "$heard" | grep -q '^>INFO:' && echo "$heard" | grep -q '^END' \
        || fail "an operator's console is not served beside another: $heard"
done
rm -f "$first"
[ "$(echo "$second" | grep -c "^ERROR: unknown command, enter 'help' for more options")" -eq 2 ] \
    || fail "verb and signal were not refused: $second"
[ "$(engine_state)" = active ] || fail "the engine ended after a console's signal"
ct test -S /run/halvex/engine/management.sock || fail "openvpn's socket is not in engine/"
as op test -e /run/halvex/engine/management.sock 2>/dev/null && fail "op reaches openvpn's own socket"
echo "two operators share the engine; verb and signal are refused"
# openvpn's user, where openvpn starts (engine/, which its group may read),
# neither removes nor replaces the consoles' socket nor openvpn's own; each
# line exits 0 only where it got through.
tunnel_user() {
    ct sh -c 'cd /run/halvex/engine && exec setpriv --reuid=halvex-tunnel --regid=halvex-tunnel --clear-groups -- "$@"' \
        tunnel "$@"
}
tunnel_user test -r config.ovpn || fail "openvpn's user cannot read its configuration in engine/"
sockets() { ct stat -c '%i %U' /run/halvex/management.sock /run/halvex/engine/management.sock | paste -sd ' '; }
before=$(sockets)
while read -r attempt; do
    tunnel_user sh -c "$attempt" >/dev/null 2>&1 && fail "openvpn's user got through: $attempt"
done <<'TABLE'
rm ../management.sock
rm /run/halvex/management.sock
timeout 2 socat -u UNIX-LISTEN:../management.sock,unlink-early /dev/null; [ $? = 124 ]
timeout 2 socat -u UNIX-LISTEN:/run/halvex/console.sock /dev/null; [ $? = 124 ]
rm management.sock
timeout 2 socat -u UNIX-LISTEN:management.sock,unlink-early /dev/null; [ $? = 124 ]
mv management.sock ../management.sock
TABLE
[ "$(sockets)" = "$before" ] || fail "the sockets changed under openvpn's user: '$before', now '$(sockets)'"
heard=$(as op timeout 10 sh -c "(sleep 1; echo quit) | socat -t 3 - UNIX-CONNECT:$sock" 2>&1)
echo "$heard" | grep -q '^>INFO:' || fail "op's console is not served after openvpn's user tried the sockets: $heard"
echo "openvpn's user neither removes nor replaces the consoles' socket or its own"
# Killed, the service comes back by itself.
main=$(ct systemctl show -p MainPID --value halvex-engine.service)
ct sh -c "kill -KILL $main" || fail "cannot kill the engine's service"
again=
for _ in $(seq 1 100); do
    again=$(ct systemctl show -p MainPID --value halvex-engine.service)
    [ "$(engine_state)" = active ] && [ "$again" != 0 ] && [ "$again" != "$main" ] && break
    sleep 0.2
done
[ "$(engine_state)" = active ] && [ "$again" != "$main" ] || fail "the killed engine did not come back: $(engine_state)"
for _ in $(seq 1 150); do ct test -S "$sock" && break; sleep 0.1; done
out=$(as op /opt/halvex/bin/openvpnserv -stop 2>&1) || fail "op -stop: $out"
[ "$(engine_state)" = inactive ] || fail "the engine is $(engine_state) after -stop"
[ "$(count openvpnserv)" -eq 0 ] && [ "$(count openvpn)" -eq 0 ] \
    || fail "engine processes left after -stop"
echo "op started and stopped the engine through systemd"

# Start type: the flag file, which the always-enabled boot unit looks for.
as op /opt/halvex/bin/openvpnserv -startup auto >/dev/null || fail "op -startup auto"
ct test -f /var/lib/halvex/start-on-boot || fail "no flag file after -startup auto"
ct systemctl restart halvex-boot.service || fail "the boot unit failed"
# The boot unit does not wait for the engine; the engine is active once it
# says it runs.
for _ in $(seq 1 100); do [ "$(engine_state)" = active ] && break; sleep 0.1; done
[ "$(engine_state)" = active ] || fail "the boot unit did not start the engine: $(engine_state)"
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
echo "$out" | grep -q '用户组 halvex' || fail "other's refusal does not name the group: $out"
[ "$(engine_state)" = inactive ] || fail "other's -start started the engine"
out=$(as other /opt/halvex/bin/openvpnserv -startup auto 2>&1) && fail "other may set the start type"
echo "$out" | grep -q '用户组 halvex' || fail "other's refusal does not name the group: $out"
echo "other is refused: $(echo "$out" | head -n 1)"

# The engine holds rights the operators lack: an operator's configuration
# that would run a program, or a file of theirs that leads elsewhere, is
# refused and the log (GBK) says why; no openvpn runs. name, how to break
# it, what the log says.
as op cp /var/lib/halvex/config.ovpn /var/lib/halvex/config.good || fail "op cannot copy the config"
refused_start() {
    # The operator's start fails and says why, in the log's words.
    local said
    said=$(as op /opt/halvex/bin/openvpnserv -start 2>&1) && fail "$2: the start succeeded"
    echo "$said" | grep -q "$1" || fail "$2: the start did not say '$1': $said"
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
as op /srv/test/save_text /opt/halvex/config.ovpn shared client 'dev tun' 'remote 127.0.0.1 1194' \
    'up /bin/true' 'auth-user-pass pwd.txt' || fail "op cannot save config.ovpn"
refused_start '配置文件第4行的指令“up”：程序会带着VPN服务的权限运行，VPN服务不运行配置文件指定的程序' "an up line"
# openvpn reads only what the service wrote: configurations an operator
# could craft to gain the engine's rights are refused, the log (GBK) says
# which line, which directive and why, and no openvpn runs.
# file, what the log says; each file is made here, then saved by the
# operator over config.ovpn.
attacks=$root/srv/test/attacks
mkdir -p "$attacks"
x=/var/lib/halvex/config/x.so
printf 'client\r\n\\ plugin %s\r\n' "$x" >"$attacks/backslash-plugin"
printf 'client\r\n<ca>\r\nx\r\n</ca> \r\nplugin %s\r\n' "$x" >"$attacks/end-tag-blank"
{ printf '# \0'; head -c 253 /dev/zero | tr '\0' x; printf 'plugin %s\n' "$x"; } >"$attacks/nul"
printf 'client\r\nsetenv LD_PRELOAD %s\r\n' "$x" >"$attacks/ld-preload"
printf 'client\r\nup "/tmp/update-resolv-conf;/bin/sh"\r\n' >"$attacks/helper-lookalike"
printf 'client\r\nsetenv UV_X "a\tb"\r\n' >"$attacks/uv-control"
printf 'client\r\ndhcp-option DNS 127.0.0.1\r\n' >"$attacks/dns-loopback"
printf 'client\r\nignore-unknown-option block-outside-dns\r\nplugin %s\r\n' "$x" >"$attacks/ignore-other"
{ printf 'client\r\n'; for _ in $(seq 1 300); do printf 'extra-certs config/big.pem\r\n'; done; } >"$attacks/extra-certs"
printf 'mode server\r\nclient-config-dir config/ccd\r\n' >"$attacks/mode-server"
printf 'client\r\ndev othervpn0\r\nrmtun\r\n' >"$attacks/rmtun"
chmod 0644 "$attacks"/*
as op sh -c 'mkdir -p /var/lib/halvex/config && for i in $(seq 1 16380); do echo AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA; done >/var/lib/halvex/config/big.pem' \
    || fail "op cannot write a big file"
while IFS='|' read -r file logged; do
    as op cp "/srv/test/attacks/$file" /var/lib/halvex/config.ovpn || fail "op cannot save $file"
    refused_start "$logged" "$file"
done <<'TABLE'
backslash-plugin|第2行的指令“plugin”：不是VPN服务允许的客户端选项
end-tag-blank|第4行：结束标记“</ca>”必须单独成行
nul|第1行：含有空字符
ld-preload|第2行的指令“setenv”：只允许
helper-lookalike|第2行的指令“up”：程序会带着VPN服务的权限运行
uv-control|第2行的指令“setenv”：只允许
dns-loopback|第2行的指令“dhcp-option”：不是可用的DNS服务器地址
ignore-other|第3行的指令“plugin”：不是VPN服务允许的客户端选项
extra-certs|内嵌的内容合计超过4 MiB
mode-server|第1行的指令“mode”：不是VPN服务允许的客户端选项
rmtun|第2行的指令“dev”：参数不符合要求
TABLE
as op cp /var/lib/halvex/config.good /var/lib/halvex/config.ovpn
as op ln -sfn /etc/shadow /var/lib/halvex/ca.crt || fail "op cannot link ca.crt"
refused_start '指令“ca”：所指的文件“ca.crt”无法读取：是链接' "ca.crt linked to /etc/shadow"
ct sh -c 'iconv -f GBK -t UTF-8 /var/log/halvex/config.log' | grep -q 'root:' \
    && fail "a line of /etc/shadow reached the log"
[ "$(ct systemctl show -p Result --value halvex-engine.service)" != oom-kill ] || fail "the engine ran out of memory"
[ "$(ct du -s -k /run/halvex | cut -f1)" -lt 1024 ] || fail "/run/halvex holds $(ct du -s -h /run/halvex)"
as op rm -f /var/lib/halvex/config/big.pem

# A second operator names the first one's files in a profile of their own:
# the account (0600, op's) and a key in op's own 0700 folder. The service
# reads for a profile only what its author could, so nothing of op's
# reaches the log, the network or /run.
as op rm -f /var/lib/halvex/ca.crt && as op cp /srv/test/ca.crt /var/lib/halvex/ca.crt || fail "op cannot put ca.crt back"
as op /srv/test/save_text /opt/halvex/pwd.txt private alice s3cret-op1 || fail "op cannot save pwd.txt"
as op sh -c 'mkdir -m 0700 -p /var/lib/halvex/config/op1 && echo SECRET-KEY-OF-OP1 >/var/lib/halvex/config/op1/ta.key' \
    || fail "op cannot keep a key"
while IFS='|' read -r name lines; do
    set --
    for line in $lines; do set -- "$@" "$(echo "$line" | tr @ ' ')"; done
    # op's file, which op2 may not write: the shared folder lets op2's save
    # replace it, as the console saves.
    as op2 /srv/test/save_text /opt/halvex/config.ovpn shared client 'dev tun' 'remote 127.0.0.1 18080' \
        'ca ca.crt' 'verb 7' 'mute 0' "$@" || fail "op2 cannot save config.ovpn ($name)"
    ct rm -f /var/log/halvex/config.log
    refused_start '配置文件的所有者无权读取它' "op2's profile naming $name"
    ct sh -c 'cat /var/log/halvex/config.log; find /run/halvex -type f -exec cat {} +' 2>/dev/null \
        | grep -a -q 's3cret-op1\|SECRET-KEY-OF-OP1' && fail "op's secret reached op2 through $name"
done <<'TABLE'
auth-user-pass|auth-user-pass@pwd.txt
http-proxy|http-proxy@127.0.0.1@18080@pwd.txt@basic
http-proxy-user-pass|http-proxy@127.0.0.1@18080 http-proxy-user-pass@pwd.txt
tls-crypt|tls-crypt@config/op1/ta.key
TABLE
as op rm -f /var/lib/halvex/config.ovpn
as op cp /var/lib/halvex/config.good /var/lib/halvex/config.ovpn || fail "op cannot put the configuration back"

# The administrator's check runs as anyone, starts nothing, and says what
# the service would leave out, or why it would refuse a profile.
as other sh -c 'mkdir -p /home/other/p && printf "client\ndev tun0\nremote 192.0.2.1\nscript-security 2\nup /etc/openvpn/update-resolv-conf\nauth-user-pass\n" >/home/other/p/ok.ovpn && printf "client\nplugin x.so\n" >/home/other/p/bad.ovpn'
out=$(as other sh -c '/opt/halvex/bin/openvpnserv -check /home/other/p/ok.ovpn') || fail "-check refused a profile the service runs: $out"
echo "$out" | grep -q '第5行的“up”已忽略' || fail "-check did not name the helper it leaves out: $out"
out=$(as other sh -c '/opt/halvex/bin/openvpnserv -check /home/other/p/bad.ovpn') && fail "-check took a plugin: $out"
echo "$out" | grep -q '第2行的指令“plugin”' || fail "-check did not name the plugin: $out"
[ "$(count openvpn)" -eq 0 ] || fail "-check started openvpn"
echo "a second operator's profile gets nothing of the first operator's account or keys"
echo "the engine refuses crafted configurations (plugin, inline tags, NUL, LD_PRELOAD, a helper's look-alike, a control character, a loopback name server, server mode, rmtun, 300 big extra-certs) and a ca.crt that leads to /etc/shadow"

# The server's name servers and domains reach systemd-resolved from the
# service alone. openvpn's hook, run by hand as openvpn runs it (here even
# as root), only hands them on: one line marked with the word the service
# gave its openvpn, or nothing without the word; it applies nothing.
[ "$(ct systemctl is-active systemd-resolved.service)" = active ] || fail "systemd-resolved does not run"
gbk() { iconv -f GBK -t UTF-8; }
hook() {
    ct env "$@" script_type=route-up dev=dnst0 'foreign_option_1=dhcp-option DNS 10.214.0.53' \
        'foreign_option_2=dhcp-option DOMAIN lab.example' /opt/halvex/bin/openvpnserv -dns
}
ct ip link add dnst0 type veth peer name dnst1 || fail "cannot make a link"
said=$(hook OPENVPNSERV_HOOK=0123abcd)
case $said in "OPENVPNSERV-HOOK 0123abcd route-up "*) ;; *) fail "the hook said: $said" ;; esac
said=$(hook)
[ -z "$said" ] || fail "the hook without the service's word said: $said"
ct resolvectl dns dnst0 | grep -q 10.214.0.53 && fail "the hook applied the name server itself: $(ct resolvectl dns)"
ct resolvectl domain dnst0 | grep -q lab.example && fail "the hook applied the domain itself: $(ct resolvectl domain)"
ct test -e /run/halvex/dns.txt && fail "the hook wrote the record"
ct ip link del dnst0
echo "openvpn's hook applies nothing itself: it hands the name servers to the service"

# The machine's own link (the lab's link to the server, or one made here)
# keeps the name servers root gave it: openvpn's user may not change them
# (polkit; the same call as the service's user gets through), and a record
# naming that link, left in the service's place, makes the service's next
# start take nothing back there.
system_user() { local user=$1; shift; ct setpriv --reuid="$user" --regid="$user" --clear-groups -- "$@"; }
if [ -n "$labdir" ]; then
    uplink=vct-c
else
    uplink=upl0
    { ct ip link add upl0 type veth peer name upl1 && ct ip link set upl1 up && ct ip link set upl0 up; } \
        || fail "cannot make the machine's link"
fi
index=$(ct ip -o link show dev "$uplink" | cut -d: -f1)
[ -n "$index" ] || fail "no link $uplink: $(ct ip -o link)"
marker=192.0.2.99
uplink_dns() { ct resolvectl dns "$uplink" | sed 's/^[^:]*: *//'; }
ct resolvectl dns "$uplink" "$marker" || fail "root cannot give $uplink a name server"
[ "$(uplink_dns)" = "$marker" ] || fail "$uplink has not the marker: $(uplink_dns)"
set_dns() {
    system_user "$1" busctl call org.freedesktop.resolve1 /org/freedesktop/resolve1 \
        org.freedesktop.resolve1.Manager SetLinkDNS 'ia(iay)' "$index" 1 2 4 10 0 0 "$2" 2>&1
}
said=$(set_dns halvex-tunnel 1) && fail "openvpn's user set $uplink's name server over D-Bus"
echo "$said" | grep -qi 'denied\|authentication\|not allowed\|permission' \
    || fail "openvpn's user's SetLinkDNS failed otherwise than refused: $said"
said=$(system_user halvex-tunnel resolvectl dns "$uplink" 10.0.0.1 2>&1) \
    && fail "openvpn's user set $uplink's name server with resolvectl"
[ "$(uplink_dns)" = "$marker" ] || fail "openvpn's user changed $uplink's name servers: $(uplink_dns)"
said=$(set_dns halvex-openvpn 2) || fail "the service's user may not set a name server: $said"
[ "$(uplink_dns)" = 10.0.0.2 ] || fail "the service's user's SetLinkDNS did not apply: $(uplink_dns)"
ct resolvectl dns "$uplink" "$marker" || fail "root cannot give $uplink a name server"
ct sh -c "printf 'dev %s\r\nvia systemd-resolved\r\nnameserver %s\r\n' $uplink $marker >/run/halvex/dns.txt &&
    chown halvex-openvpn:halvex /run/halvex/dns.txt && chmod 0640 /run/halvex/dns.txt" \
    || fail "cannot leave a record"
ct rm -f /var/log/halvex/config.log
out=$(as op /opt/halvex/bin/openvpnserv -start 2>&1) || fail "op -start over the record: $out"
started_as='openvpn 以系统用户 halvex-tunnel 的身份运行，只有 CAP_NET_ADMIN 能力。'
for _ in $(seq 1 50); do ct cat /var/log/halvex/config.log | gbk | grep -q "$started_as" && break; sleep 0.1; done
log=$(ct cat /var/log/halvex/config.log | gbk)
echo "$log" | grep -q "$started_as" || fail "the service does not say openvpn runs as halvex-tunnel: $(echo "$log" | tail -n 5)"
[ "$(uplink_dns)" = "$marker" ] || fail "a record naming $uplink made the service change its name servers: $(uplink_dns)"
echo "$log" | grep -q "$uplink" && fail "the service acted on $uplink: $(echo "$log" | grep "$uplink")"
as op /opt/halvex/bin/openvpnserv -stop >/dev/null || fail "op -stop"
ct resolvectl revert "$uplink" || fail "root cannot take $uplink's marker back"
[ -n "$labdir" ] || ct ip link del upl0
echo "openvpn's user is refused $uplink's name servers; a record naming $uplink changes nothing there"

# Then a real connection to the lab, started by the operator: the pushed
# values are on tap0 while it is up, and gone after a stop and after the
# engine was killed.
connected() {
    for _ in $(seq 1 150); do
        ct cat /var/log/halvex/config.log 2>/dev/null | gbk | grep -q 'VPN连接成功' && return 0
        sleep 0.2
    done
    return 1
}
# The engine's processes run as the package's users: real, effective,
# saved and file system user ids, then the permitted and effective
# capabilities.
runs_as() {
    local uid got want
    uid=$(ct id -u "$2") || fail "the package made no user $2"
    want="$uid $uid $uid $uid $3 $3"
    got=$(ct awk '/^Uid:/ { u = $2 " " $3 " " $4 " " $5 } /^CapPrm:/ { p = $2 } /^CapEff:/ { e = $2 } END { print u, p, e }' \
        "/proc/$1/status")
    [ "$got" = "$want" ] || fail "process $1 ($(ct cat "/proc/$1/comm")) runs with '$got', want '$want' ($2)"
}
# openvpn as halvex-tunnel with CAP_NET_ADMIN alone; the service as
# halvex-openvpn with CAP_DAC_READ_SEARCH besides, to read the operator's
# files, and CAP_SETUID and CAP_SETGID, to start openvpn as its user.
engine_unprivileged() {
    runs_as "$(ct cat /run/halvex/openvpn.pid)" halvex-tunnel 0000000000001000
    runs_as "$(ct systemctl show -p MainPID --value halvex-engine.service)" halvex-openvpn 00000000000010c4
}
# Waits for the log's count of connections to reach $1.
connections() {
    for _ in $(seq 1 150); do
        [ "$(ct cat /var/log/halvex/config.log | gbk | grep -c 'VPN连接成功')" -ge "$1" ] && return 0
        sleep 0.2
    done
    fail "not connected $1 times: $(ct tail -n 8 /var/log/halvex/config.log | gbk)"
}
# The lab's UDP server pushes $1 as its name server from its next start on.
server_pushes() {
    sed -i "s/dhcp-option DNS [0-9.]*/dhcp-option DNS $1/" "$labdir/server-udp.conf" \
        || fail "cannot change the lab server's settings"
}
tap_default_route() { ct resolvectl default-route tap0 | sed 's/^[^:]*: *//'; }
tap_name_server() {
    for _ in $(seq 1 100); do
        ct resolvectl dns tap0 2>/dev/null | grep -q ": $1\$" && return 0
        sleep 0.2
    done
    fail "tap0 has not the name server $1: $(ct resolvectl dns)"
}
if [ -n "$labdir" ]; then
    as op rm -f /var/lib/halvex/config.ovpn /var/lib/halvex/pwd.txt /var/lib/halvex/ca.crt
    for f in config.ovpn pwd.txt ca.crt; do
        as op cp "/srv/test/lab/$f" "/var/lib/halvex/$f" || fail "op cannot copy $f"
    done
    for how in stop kill; do
        ct rm -f /var/log/halvex/config.log
        out=$(as op /opt/halvex/bin/openvpnserv -start 2>&1) || fail "op -start: $out"
        connected || fail "no connection to the lab: $(ct tail -n 5 /var/log/halvex/config.log | gbk)"
        ct resolvectl dns tap0 | grep -q ': 10.214.0.53$' || fail "tap0 has no name server: $(ct resolvectl dns)"
        ct resolvectl domain tap0 | grep -q ': lab.example$' || fail "tap0 has no domain: $(ct resolvectl domain)"
        # A split tunnel: names outside lab.example never go there.
        [ "$(tap_default_route)" = no ] \
            || fail "a split tunnel's tap0 is resolved's default route: $(ct resolvectl status tap0)"
        ct cat /var/log/halvex/config.log | gbk | grep -q \
            '已为虚拟网卡 tap0 设置服务器推送的DNS：服务器 10.214.0.53；搜索域 lab.example（systemd-resolved）。' \
            || fail "the log does not say what was applied"
        # Written by the hook inside the engine's sandbox (UMask=0077): the
        # console, as the operator, still reads what was applied.
        as op grep -q '^nameserver 10.214.0.53' /opt/halvex/run/dns.txt \
            || fail "the operator cannot read what the engine applied: $(ct ls -l /run/halvex/)"
        engine_unprivileged
        if [ "$how" = stop ]; then
            # A reconnection keeps the device and its name servers.
            ct sh -c 'kill -USR1 "$(cat /run/halvex/openvpn.pid)"' || fail "cannot signal openvpn"
            connections 2
            tap_name_server 10.214.0.53
            # The server restarts and pushes another name server: openvpn,
            # without root, opens its device again and the hook applies the
            # new settings, with no problem row.
            server_pushes 10.214.0.54
            kill -HUP "$(cat "$labdir/run/server-udp.pid")" || fail "cannot restart the lab's server"
            connections 3
            tap_name_server 10.214.0.54
            engine_unprivileged
            log=$(ct cat /var/log/halvex/config.log | gbk)
            echo "$log" | grep -q '没有创建虚拟网卡的权限\|意外退出\|秒后重新连接\|未能' \
                && fail "a reconnection wrote a problem: $(echo "$log" | tail -n 8)"
            echo "after a reconnection and a server's restart with new settings openvpn runs on as halvex-tunnel, with the new name server"
            # The link to the server goes and comes back: the service, not
            # root, hears it over netlink, finds the way to the server gone
            # and back, and over UDP lets openvpn carry on.
            sleep 3  # settled after the connection
            ip netns exec vct-cli ip link set vct-c down || fail "cannot take the client's link down"
            for _ in $(seq 1 50); do
                ct cat /var/log/halvex/config.log | gbk | grep -q '到服务器的网络已断开' && break
                sleep 0.2
            done
            ip netns exec vct-cli ip link set vct-c up || fail "cannot bring the client's link back"
            for _ in $(seq 1 50); do
                ct cat /var/log/halvex/config.log | gbk | grep -q '到服务器的网络已恢复，连接继续。' && break
                sleep 0.2
            done
            log=$(ct cat /var/log/halvex/config.log | gbk)
            echo "$log" | grep -q '到服务器的网络已断开，等待网络恢复。' \
                && echo "$log" | grep -q '到服务器的网络已恢复，连接继续。' \
                || fail "the service did not follow the client's link: $(echo "$log" | tail -n 8)"
            echo "the unprivileged service follows the link to the server down and back"
            memory=$(ct systemctl show -p MemoryCurrent --value halvex-engine.service)
            case $memory in
                '' | *[!0-9]*) echo "the container keeps no memory account of the engine's unit ($memory)" ;;
                *) echo "the engine's unit holds $((memory / 1024)) KiB while connected" ;;
            esac
            as op /opt/halvex/bin/openvpnserv -stop >/dev/null || fail "op -stop"
            ct cat /var/log/halvex/config.log | gbk | grep -q '未能撤销虚拟网卡' \
                && fail "the stop failed to take the name servers back: $(ct tail -n 5 /var/log/halvex/config.log | gbk)"
            server_pushes 10.214.0.53
            kill -HUP "$(cat "$labdir/run/server-udp.pid")" || fail "cannot restart the lab's server"
        else
            # A killed openvpn: the service takes its name servers back and
            # starts it again; the operator's stop then ends it for good.
            ct sh -c 'kill -KILL "$(cat /run/halvex/openvpn.pid)"' || fail "cannot kill openvpn"
            connections 2
            log=$(ct cat /var/log/halvex/config.log | gbk)
            echo "$log" | grep -q '被信号 9 意外终止，1秒后重新连接' \
                || fail "the killed openvpn was not started again: $(echo "$log" | tail -n 5)"
            echo "$log" | grep -q '已撤销虚拟网卡 tap0 的DNS设置' \
                || fail "the killed openvpn's name servers were not taken back"
            as op /opt/halvex/bin/openvpnserv -stop >/dev/null || fail "op -stop after the restart"
        fi
        ct resolvectl dns | grep -q 10.214.0.53 && fail "after $how the name server stayed: $(ct resolvectl dns)"
        ct resolvectl domain | grep -q lab.example && fail "after $how the domain stayed: $(ct resolvectl domain)"
        ct test -e /run/halvex/dns.txt && fail "after $how the record stayed"
        ct systemctl stop halvex-engine.service
        ct systemctl reset-failed halvex-engine.service 2>/dev/null
    done
    echo "a connection to the lab puts 10.214.0.53 and lab.example on tap0; stop takes them away, a killed openvpn gives them back and comes back"

    # A full tunnel: the client's machine has a default gateway on its link
    # to the server, and the server redirects it (def1). tap0 then answers
    # every name ("~." and resolved's default route) besides lab.example;
    # all of it goes with the stop. The server goes back to a split tunnel.
    gateway=$(cat "$labdir/server-address")
    ip netns exec vct-cli ip route replace default via "$gateway" dev vct-c \
        || fail "cannot give the lab's client a default gateway"
    echo 'push "redirect-gateway def1"' >>"$labdir/server-udp.conf" || fail "cannot change the lab server's settings"
    kill -HUP "$(cat "$labdir/run/server-udp.pid")" || fail "cannot restart the lab's server"
    ct rm -f /var/log/halvex/config.log
    out=$(as op /opt/halvex/bin/openvpnserv -start 2>&1) || fail "op -start (full tunnel): $out"
    connected || fail "no full tunnel to the lab: $(ct tail -n 5 /var/log/halvex/config.log | gbk)"
    ct ip route get 192.0.2.1 | grep -q ' dev tap0 ' \
        || fail "the lab's full tunnel does not carry the internet's way: $(ct ip route)"
    domains=" $(ct resolvectl domain tap0 | sed 's/^[^:]*: *//') "
    case $domains in *' ~. '*) ;; *) fail "a full tunnel's tap0 does not take every name:$domains" ;; esac
    case $domains in *' lab.example '*) ;; *) fail "a full tunnel's tap0 lost its domain:$domains" ;; esac
    [ "$(tap_default_route)" = yes ] \
        || fail "a full tunnel's tap0 is not resolved's default route: $(ct resolvectl status tap0)"
    ct cat /var/log/halvex/config.log | gbk | grep -q '本机所有域名解析都经由VPN隧道。' \
        || fail "the log does not say every name goes through the tunnel: $(ct tail -n 5 /var/log/halvex/config.log | gbk)"
    # Where the look-ups go: a listener at the plain link's name server (the
    # server's link address, given to the uplink) and one at the tunnel's
    # (10.214.0.53, on the server's tunnel device) count the datagrams.
    # While the full tunnel is up every look-up goes through it.
    ct resolvectl dns "$uplink" "$gateway" || fail "cannot give $uplink the plain link's name server"
    ip -n vct-srv addr add 10.214.0.53/24 dev vct-tu 2>/dev/null
    listen_dns() { # ADDRESS FILE
        ip netns exec vct-srv perl -MIO::Socket::INET -e '
            my $s = IO::Socket::INET->new(LocalAddr => "$ARGV[0]:53", Proto => "udp") or die "$!";
            my $n = 0; open(my $f, ">", $ARGV[1]); print $f "0\n"; close $f;
            while ($s->recv(my $b, 2000)) { $n++; open($f, ">", $ARGV[1]); print $f "$n\n"; close $f }' \
            "$1" "$2" &
    }
    listen_dns "$gateway" "$work/plain.count"
    plain_listener=$!
    listen_dns 10.214.0.53 "$work/tunnel.count"
    tunnel_listener=$!
    sleep 0.5
    queries() { # TAG: a few look-ups of names nobody has cached
        for i in 1 2 3; do ct timeout 4 resolvectl query --cache=no "leak-$1-$i.example" >/dev/null 2>&1; done
    }
    counted() { cat "$work/$1.count" 2>/dev/null || echo 0; }
    queries connected
    [ "$(counted plain)" = 0 ] || fail "a full tunnel's look-ups reached the plain link's name server ($(counted plain))"
    [ "$(counted tunnel)" -gt 0 ] || fail "a full tunnel's look-ups did not reach the tunnel's name server"
    echo "full tunnel: $(counted tunnel) look-ups at the tunnel's name server, $(counted plain) at the plain link's"
    # The tunnel down (openvpn killed, the server gone): without the guard the
    # look-ups go to the plain link's name server (the control); with it none
    # does.
    kill -STOP "$(cat "$labdir/run/server-udp.pid")"
    for guard in 0 1; do
        as op /srv/test/save_text /opt/halvex/leakguard.txt default "leak_guard=$guard" leak_guard_lan=0 \
            || fail "op cannot save leakguard.txt"
        sleep 1
        ct sh -c 'kill -KILL "$(cat /run/halvex/openvpn.pid)"' 2>/dev/null
        for _ in $(seq 1 50); do ct ip link show tap0 >/dev/null 2>&1 || break; sleep 0.1; done
        before=$(counted plain)
        queries "down-$guard"
        got=$(($(counted plain) - before))
        echo "tunnel down, guard $guard: $got look-ups at the plain link's name server"
        if [ "$guard" = 0 ]; then
            [ "$got" -gt 0 ] || fail "without the guard no look-up reached the plain link's name server (no control): $(ct resolvectl status 2>&1 | grep -v '^ *$' | head -n 20)"
        else
            [ "$got" = 0 ] || fail "with the guard $got look-ups reached the plain link's name server while the tunnel was down"
        fi
    done
    kill -CONT "$(cat "$labdir/run/server-udp.pid")"
    kill "$plain_listener" "$tunnel_listener" 2>/dev/null
    as op /srv/test/save_text /opt/halvex/leakguard.txt default leak_guard=0 leak_guard_lan=0 \
        || fail "op cannot save leakguard.txt"
    ct resolvectl revert "$uplink"
    as op /opt/halvex/bin/openvpnserv -stop >/dev/null || fail "op -stop (full tunnel)"
    ct resolvectl domain | grep -q '~\.' && fail "after the full tunnel's stop '~.' stayed: $(ct resolvectl domain)"
    ct resolvectl dns | grep -q 10.214.0.53 && fail "after the full tunnel's stop the name server stayed: $(ct resolvectl dns)"
    ct systemctl stop halvex-engine.service
    sed -i '/redirect-gateway/d' "$labdir/server-udp.conf"
    kill -HUP "$(cat "$labdir/run/server-udp.pid")" || fail "cannot restart the lab's server"
    ip netns exec vct-cli ip route del default
    echo "a split tunnel's tap0 takes lab.example only; a full tunnel's takes every name and is the default route"

    # With the guard on, a profile that names its server by a host name still
    # connects: resolved asks the plain link's name server for that name (a
    # small responder there answers it), and for no other name.
    ct resolvectl dns "$uplink" "$gateway" || fail "cannot give $uplink the plain link's name server"
    # The machine asks resolved, as a Debian machine with systemd-resolved
    # does (the root was made with the build machine's own resolv.conf).
    ct cp /etc/resolv.conf /etc/resolv.conf.kept
    ct ln -sf /run/systemd/resolve/stub-resolv.conf /etc/resolv.conf
    ip netns exec vct-srv perl -MIO::Socket::INET -e '
        my ($addr, $name, $count) = @ARGV;
        my $s = IO::Socket::INET->new(LocalAddr => "$addr:53", Proto => "udp") or die "$!";
        my $others = 0;
        while (my $peer = $s->recv(my $q, 2000)) {
            my ($i, @labels) = (12);
            while ((my $n = ord substr($q, $i, 1)) > 0) { push @labels, lc substr($q, $i + 1, $n); $i += $n + 1 }
            my $hit = join(".", @labels) eq $name;
            open(my $l, ">>", "$count.names"); print $l substr($q, 12, $i - 12), "\n"; close $l;
            my $a = $hit && unpack("n", substr($q, $i + 1, 2)) == 1;
            unless ($hit) { $others++; open(my $f, ">", $count); print $f "$others\n"; close $f }
            my $r = substr($q, 0, 2) . pack("nnnnn", 0x8180, 1, $a ? 1 : 0, 0, 0) . substr($q, 12, $i + 5 - 12);
            $r .= pack("nnnNn", 0xc00c, 1, 1, 60, 4) . pack("C4", split /\./, $addr) if $a;
            $s->send($r, 0, $peer);
        }' "$gateway" vpn.lab.example "$work/others.count" &
    responder=$!
    sleep 0.5
    # Without the guard resolved finds the name there (the responder works).
    ct timeout 8 resolvectl query --cache=no vpn.lab.example 2>&1 | grep -q "$gateway" \
        || fail "resolved does not find vpn.lab.example at the plain link's name server: $(cat "$work/others.count.names" 2>/dev/null | paste -sd ' ')"
    as op sh -c "sed 's/^remote [0-9.]*/remote vpn.lab.example/' /srv/test/lab/config.ovpn >/var/lib/halvex/config.ovpn" \
        || fail "op cannot name the server by its host name"
    as op /srv/test/save_text /opt/halvex/leakguard.txt default leak_guard=1 leak_guard_lan=0 \
        || fail "op cannot save leakguard.txt"
    ct rm -f /var/log/halvex/config.log
    out=$(as op /opt/halvex/bin/openvpnserv -start 2>&1) || fail "op -start (host name, guard on): $out"
    connected || fail "no connection to vpn.lab.example with the guard on (names asked: $(tr -c 'a-z.\n' . <"$work/others.count.names" 2>/dev/null | paste -sd ' ')): $(ct tail -n 4 /var/log/halvex/config.log | gbk)"
    ct timeout 4 resolvectl query --cache=no leak-other.example >/dev/null 2>&1
    others=$(cat "$work/others.count" 2>/dev/null || echo 0)
    as op /opt/halvex/bin/openvpnserv -stop >/dev/null || fail "op -stop (host name, guard on)"
    kill "$responder" 2>/dev/null
    [ "$others" = 0 ] || fail "with the guard on $others other look-ups reached the plain link's name server"
    as op /srv/test/save_text /opt/halvex/leakguard.txt default leak_guard=0 leak_guard_lan=0 \
        || fail "op cannot save leakguard.txt"
    as op cp /srv/test/lab/config.ovpn /var/lib/halvex/config.ovpn || fail "op cannot put the lab's profile back"
    ct resolvectl revert "$uplink"
    ct mv -f /etc/resolv.conf.kept /etc/resolv.conf
    ct systemctl stop halvex-engine.service
    echo "with the guard on, the server's host name is found through resolved, and no other name is asked"

    # A provider's profile names its files by full path and carries lines
    # the service does itself: imported by the operator as the console
    # imports it, it connects.
    as op sh -c 'mkdir -p /home/op/provider && cp /srv/test/lab/ca.crt /home/op/provider/ca.crt' \
        || fail "op cannot keep a provider's files"
    ct sh -c "sed -e 's#^ca .*#ca /home/op/provider/ca.crt#' /srv/test/lab/config.ovpn; \
        printf 'setenv opt block-outside-dns\r\nscript-security 2\r\nup /etc/openvpn/update-resolv-conf\r\n'" \
        >"$root/srv/test/provider.ovpn" || fail "cannot write the provider's profile"
    chmod a+r "$root/srv/test/provider.ovpn"
    out=$(as op /srv/test/import_text /srv/test/provider.ovpn /opt/halvex/config.ovpn 2>&1) \
        || fail "the import refused the provider's profile: $out"
    as op grep -q '^<ca>' /var/lib/halvex/config.ovpn || fail "the import did not copy the ca in"
    echo "$out" | grep -q '“setenv opt block-outside-dns”已忽略' || fail "the import did not name what is left out: $out"
    ct rm -f /var/log/halvex/config.log
    out=$(as op /opt/halvex/bin/openvpnserv -start 2>&1) || fail "op -start (imported): $out"
    connected || fail "no connection with the imported profile: $(ct tail -n 5 /var/log/halvex/config.log | gbk)"
    as op /opt/halvex/bin/openvpnserv -stop >/dev/null || fail "op -stop (imported)"
    ct systemctl stop halvex-engine.service
    echo "a provider's profile naming its files by full path, imported by the operator, connects"

    # A configuration without a password file: the operator gives the
    # account and the one-time password through the management socket.
    as op cp /srv/test/lab-otp/config.ovpn /var/lib/halvex/config.ovpn || fail "op cannot copy config.ovpn"
    ct rm -f /var/log/halvex/config.log
    out=$(as op /opt/halvex/bin/openvpnserv -start 2>&1) || fail "op -start: $out"
    for _ in $(seq 1 150); do ct test -S "$sock" && break; sleep 0.1; done
    heard=$(as op timeout 20 sh -c "(sleep 1; echo 'username \"Auth\" alice'; echo 'password \"Auth\" s3cret';
        sleep 2; echo quit) | socat -t 5 - UNIX-CONNECT:$sock" 2>&1)
    echo "$heard" | grep -q "SUCCESS: 'Auth' password entered" || fail "the password was not taken: $heard"
    connected || fail "no connection with the one-time password: $(ct tail -n 5 /var/log/halvex/config.log | gbk)"
    ct resolvectl dns tap0 | grep -q ': 10.214.0.53$' || fail "tap0 has no name server: $(ct resolvectl dns)"
    as op /opt/halvex/bin/openvpnserv -stop >/dev/null || fail "op -stop"
    echo "the operator's one-time password through the management socket connects to the lab"
fi

# Without the package's units (an install directory elsewhere), -install,
# -startup and -remove write, enable, disable and remove a unit of their own
# through systemd's manager on the bus, as root.
ct sh -c 'mkdir -p /srv/inst/bin && cp /opt/halvex/bin/openvpnserv /srv/inst/bin/' || fail "cannot copy the wrapper"
own() { ct /srv/inst/bin/openvpnserv "$@" 2>&1; }
unit_is() { ct systemctl show -p LoadState,UnitFileState --value openvpnservice.service | paste -sd ' '; }
out=$(own -install) || fail "-install outside the package: $out"
[ "$(unit_is)" = "loaded disabled" ] || fail "after -install the unit is '$(unit_is)'"
while read -r mode want; do
    out=$(own -startup "$mode") || fail "-startup $mode outside the package: $out"
    [ "$(unit_is)" = "loaded $want" ] || fail "after -startup $mode the unit is '$(unit_is)'"
done <<'TABLE'
auto enabled
demand disabled
auto enabled
TABLE
out=$(own -remove) || fail "-remove outside the package: $out"
ct test -e /etc/systemd/system/openvpnservice.service && fail "-remove left the unit file"
ct test -e /etc/systemd/system/multi-user.target.wants/openvpnservice.service \
    && fail "-remove left the unit enabled"
[ "$(ct systemctl show -p LoadState --value openvpnservice.service)" = not-found ] \
    || fail "systemd still knows the removed unit: $(unit_is)"
echo "outside the package the wrapper's unit is installed, enabled, disabled and removed over D-Bus"

# The machine starts again with start-on-boot set: the boot unit has systemd
# start the engine once it ended well.
ct systemctl stop halvex-engine.service
as op /opt/halvex/bin/openvpnserv -startup auto >/dev/null || fail "op -startup auto"
# ... and the leak guard chosen, saved as the console saves it.
as op /srv/test/save_text /opt/halvex/leakguard.txt default leak_guard=1 leak_guard_lan=0 \
    || fail "op cannot save leakguard.txt"
ct systemctl poweroff --no-block >/dev/null 2>&1
for _ in $(seq 1 150); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
kill -0 "$nspawn" 2>/dev/null && fail "the container did not power off"
wait "$nspawn" 2>/dev/null
boot_container
for _ in $(seq 1 150); do [ "$(engine_state)" = active ] && break; sleep 0.2; done
[ "$(engine_state)" = active ] || fail "the engine did not start at boot: $(engine_state); $(ct systemctl status --no-pager halvex-boot.service 2>&1 | tail -n 5)"
[ "$(ct systemctl show -p Result --value halvex-boot.service)" = success ] \
    || fail "the boot unit: $(ct systemctl status --no-pager halvex-boot.service 2>&1 | tail -n 5)"
echo "with start-on-boot set the engine starts with the machine"

# The console's management socket with a second operator holding 40
# connections to it: the first operator's console still gets its answer.
for _ in $(seq 1 150); do ct test -S "$sock" && break; sleep 0.1; done
heard=$(as op timeout 10 sh -c "(sleep 1; echo quit) | socat -t 3 - UNIX-CONNECT:$sock" 2>&1)
echo "$heard" | grep -q '^>INFO:' || fail "op does not reach the engine started at boot: $heard"
held=/tmp/op2-consoles
as op2 sh -c "rm -rf $held && mkdir $held && cd $held && for i in \$(seq 1 40); do
        timeout 30 socat -u UNIX-CONNECT:$sock OPEN:c\$i,creat </dev/null >/dev/null 2>&1 &
        echo \$! >>pids
    done" || fail "op2 cannot connect 40 times"
greeted=0
for _ in $(seq 1 30); do
    greeted=$(ct sh -c "grep -l '^>INFO:' $held/c* 2>/dev/null | wc -l")
    [ "$greeted" -ge 40 ] && break
    sleep 0.1
done
heard=$(as op timeout 10 sh -c "(sleep 1; echo state; sleep 1; echo quit) | socat -t 3 - UNIX-CONNECT:$sock" 2>&1)
ct sh -c "kill \$(cat $held/pids) 2>/dev/null"
echo "$heard" | grep -q '^>INFO:' && echo "$heard" | grep -q '^END' \
    || fail "op's console is not served while op2 holds 40 connections ($greeted of them greeted): $heard"
echo "op's console is served while op2 holds 40 connections ($greeted of them greeted)"

# The first operator's save over what the second left at pwd.txt: a file
# of op2's that everyone reads, then a link to a file of op's elsewhere.
# Either way pwd.txt becomes op's own regular file, 0600, and nothing is
# written through the link.
as op sh -c 'printf "kept\n" >/home/op/keep.txt' || fail "op cannot write in their home"
kept() { ct sh -c 'stat -c "%F %a %U:%G" /home/op/keep.txt; cat /home/op/keep.txt' | paste -sd ' '; }
before=$(kept)
while read -r plant; do
    as op2 sh -c "rm -f /var/lib/halvex/pwd.txt && $plant" || fail "op2 cannot plant pwd.txt: $plant"
    as op /srv/test/save_text /opt/halvex/pwd.txt private alice s3cret-op1 \
        || fail "op cannot save pwd.txt over op2's: $plant"
    got=$(ct stat -c '%F %a %U:%G' /var/lib/halvex/pwd.txt)
    [ "$got" = "regular file 600 op:halvex" ] || fail "op's save over op2's '$plant' left pwd.txt '$got', want 'regular file 600 op:halvex'"
    [ "$(kept)" = "$before" ] || fail "op's save over op2's '$plant' changed /home/op/keep.txt: '$before', now '$(kept)'"
done <<'TABLE'
printf 'op2\r\nop2-secret\r\n' >/var/lib/halvex/pwd.txt && chmod 0644 /var/lib/halvex/pwd.txt
ln -s /home/op/keep.txt /var/lib/halvex/pwd.txt
TABLE
echo "op's save over op2's pwd.txt, a readable file or a link, makes it op's own 0600 file and writes through no link"

# The leak guard was set at boot before the network (network-pre.target),
# and the engine took it over; the operator's stop lifts it.
[ "$(ct systemctl show -p Result --value halvex-guard.service)" = success ] \
    || fail "the guard unit: $(ct systemctl status --no-pager halvex-guard.service 2>&1 | tail -n 5)"
guard_at=$(ct systemctl show -p ActiveEnterTimestampMonotonic --value halvex-guard.service)
pre_at=$(ct systemctl show -p ActiveEnterTimestampMonotonic --value network-pre.target)
[ -n "$guard_at" ] && [ -n "$pre_at" ] && [ "$guard_at" -gt 0 ] && [ "$guard_at" -le "$pre_at" ] \
    || fail "the guard was not set before network-pre.target ($guard_at, $pre_at)"
ct test -f /run/halvex/guard.txt || fail "no guard record while the engine runs with the guard"
ct sh -c 'iconv -f GBK -t UTF-8 /var/log/halvex/config.log' | grep -q '接管上次留下的断网保护' \
    || fail "the engine did not take the boot's guard over: $(ct tail -n 5 /var/log/halvex/config.log)"
out=$(as op /opt/halvex/bin/openvpnserv -stop 2>&1) || fail "op -stop with the guard: $out"
ct test -e /run/halvex/guard.txt && fail "the guard record is left after the operator's stop"
ct sh -c 'iconv -f GBK -t UTF-8 /var/log/halvex/config.log' | grep -q '断网保护已解除' \
    || fail "the engine's log does not say the guard was lifted"
[ "$(ct systemctl is-active halvex-guard.service)" = inactive ] || fail "the guard unit is still $(ct systemctl is-active halvex-guard.service)"
echo "the leak guard is set at boot before the network, taken over by the engine, lifted by the operator's stop"

# The guard goes with the package: held by a running engine, then the
# package purged, the plain link carries a probe again.
if [ -n "$labdir" ]; then
    ip netns exec vct-srv perl -MIO::Socket::INET -e '
        my $s = IO::Socket::INET->new(LocalAddr => "$ARGV[0]:9", Proto => "udp") or die "$!";
        my $n = 0;
        while ($s->recv(my $b, 2000)) { $n++; open(my $f, ">", $ARGV[1]); print $f "$n\n"; close $f }' \
        "$gateway" "$work/purge.count" &
    purge_listener=$!
    sleep 0.5
    probe_count() { ct bash -c "for i in 1 2 3 4 5; do echo x >/dev/udp/$gateway/9; sleep 0.1; done" 2>/dev/null
        sleep 0.3; cat "$work/purge.count" 2>/dev/null || echo 0; }
    as op /srv/test/save_text /opt/halvex/leakguard.txt default leak_guard=1 leak_guard_lan=0 \
        || fail "op cannot save leakguard.txt"
    out=$(as op /opt/halvex/bin/openvpnserv -start 2>&1) || fail "op -start (guard before purge): $out"
    ct test -f /run/halvex/guard.txt || fail "no guard before the purge"
    [ "$(probe_count)" = 0 ] || fail "the guard let a probe out before the purge"
    ct env DEBIAN_FRONTEND=noninteractive dpkg --purge halvex >"$work/purge.log" 2>&1 \
        || { tail -n 20 "$work/purge.log"; fail "purging the package"; }
    got=$(probe_count)
    kill "$purge_listener" 2>/dev/null
    [ "$got" -gt 0 ] || fail "after the purge the plain link still carries nothing: the guard stayed"
    echo "purging the package lifts the guard ($got of 5 probes arrive after it, none before)"
fi

echo "passed in $(($(date +%s) - started)) s"
