#!/usr/bin/env bash
# package_deb.sh BUILD-DIR
# Builds edition A's .deb, checks it with lintian, installs it with apt into a
# throw-away Debian 12 root, starts the console from it, then removes and
# purges it and checks nothing is left.
set -u
build=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (chroot, mount)"; exit 77; }
for tool in cpack lintian debootstrap chroot; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
work=$build/package-test
root=$work/root
mkdir -p "$work"
cleanup() {
    for m in proc dev/pts dev; do umount -l "$root/$m" 2>/dev/null; done
    rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && rm -f halvex_*.deb && cpack -G DEB >/dev/null) || fail "cpack"
deb=$(ls "$build"/halvex_*.deb) || fail "no package"
echo "package: $(basename "$deb")"
lintian --fail-on error "$deb" || fail "lintian reports errors"

# A minimal Debian 12, kept as a tarball for the next run.
base=$work/bookworm-minbase.tar
if [ ! -s "$base" ]; then
    rm -rf "$root"
    mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
    debootstrap --variant=minbase bookworm "$root" "${mirror:-http://deb.debian.org/debian}" >"$work/debootstrap.log" 2>&1 \
        || { echo "SKIP: no Debian archive reachable (debootstrap failed)"; tail -n 5 "$work/debootstrap.log"; exit 77; }
    tar -C "$root" -cf "$base" .
else
    rm -rf "$root" && mkdir -p "$root" && tar -C "$root" -xf "$base"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }

in_root apt-get update -qq >/dev/null || fail "apt-get update in the root"
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 \
    || { tail -n 20 "$work/install.log"; fail "apt-get install"; }
for f in /opt/halvex/halvex /opt/halvex/bin/openvpnserv /opt/halvex/help/index.html \
         /usr/share/applications/halvex.desktop /usr/share/icons/hicolor/64x64/apps/halvex.png \
         /etc/halvex/kongzitai.txt; do
    [ -e "$root$f" ] || fail "$f missing after install"
done
[ "$(stat -c %a "$root/etc/halvex/kongzitai.txt")" = 600 ] || fail "settings file is not private"

# The console starts from the package and keeps running until stopped.
in_root env QT_QPA_PLATFORM=offscreen timeout 5 /opt/halvex/halvex
rc=$?
[ $rc -eq 124 ] || fail "the console ended by itself with $rc"
echo "the console started from the package and ran until stopped"

# What the operator saved survives a remove, and goes with a purge.
printf 'port  1194\r\n' > "$root/opt/halvex/config.ovpn"
mkdir -p "$root/opt/halvex/log" && echo log > "$root/opt/halvex/log/config.log"
in_root apt-get remove -y -qq halvex >/dev/null 2>&1 || fail "apt-get remove"
[ ! -e "$root/opt/halvex/halvex" ] || fail "the program is left after remove"
[ ! -e "$root/opt/halvex/log" ] || fail "the engine's log is left after remove"
[ -e "$root/opt/halvex/config.ovpn" ] || fail "remove lost the operator's configuration"
[ ! -e "$root/usr/share/applications/halvex.desktop" ] || fail "desktop file left after remove"
in_root apt-get purge -y -qq halvex >/dev/null 2>&1 || fail "apt-get purge"
[ ! -e "$root/etc/halvex" ] || fail "/etc/halvex left after purge"
[ ! -e "$root/opt/halvex" ] || fail "/opt/halvex left after purge"
echo "removed and purged cleanly"
