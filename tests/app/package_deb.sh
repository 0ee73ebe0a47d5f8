#!/usr/bin/env bash
# package_deb.sh BUILD-DIR
# Builds edition A's .deb, checks it with lintian, installs it with apt into a
# throw-away Debian 12 root, starts the console from it, then removes and
# purges it and checks nothing is left.
set -u
build=$1
. "$(dirname "$0")/apt_sources.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (chroot, mount)"; exit 77; }
for tool in cpack dpkg-shlibdeps lintian debootstrap chroot mount; do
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
    mirror=$(apt_archive)
    [ -n "$mirror" ] || { echo "SKIP: this machine's apt sources name no Debian archive"; exit 77; }
    debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 \
        || { echo "SKIP: no Debian archive reachable (debootstrap failed)"; tail -n 5 "$work/debootstrap.log"; exit 77; }
    tar -C "$root" -cf "$base" .
else
    rm -rf "$root" && mkdir -p "$root" && tar -C "$root" -xf "$base"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc" && mount --bind /dev "$root/dev" \
    || { echo "SKIP: cannot mount /proc and /dev in the root (mount refused here)"; exit 77; }
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }

# A mirror that fails a moment is asked again before the test fails.
in_root apt-get -o Acquire::Retries=3 update -qq >/dev/null || fail "apt-get update in the root"
in_root apt-get -o Acquire::Retries=3 install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 \
    || { tail -n 20 "$work/install.log"; fail "apt-get install"; }
for f in /opt/halvex/halvex /opt/halvex/bin/openvpnserv /opt/halvex/help/index.html \
         /usr/share/applications/halvex.desktop /usr/share/icons/hicolor/64x64/apps/halvex.png \
         /etc/halvex/kongzitai.txt /lib/systemd/system/halvex-engine.service \
         /lib/systemd/system/halvex-boot.service /usr/share/polkit-1/rules.d/halvex.rules \
         /usr/lib/tmpfiles.d/halvex.conf /etc/xdg/autostart/halvex.desktop; do
    [ -e "$root$f" ] || fail "$f missing after install"
done
in_root getent group halvex >/dev/null || fail "no group halvex"

# Folders, links and who may do what: path, kind (d folder, f file, l link
# and its target), mode, owner:group.
check_layout() {
    while read -r path kind mode owner; do
        case $kind in
            l:*) [ "$(readlink "$root$path")" = "${kind#l:}" ] || fail "$path is not a link to ${kind#l:}"
                 continue ;;
            d) [ -d "$root$path" ] && [ ! -L "$root$path" ] || fail "$path is not a folder" ;;
            f) [ -f "$root$path" ] && [ ! -L "$root$path" ] || fail "$path is not a file" ;;
        esac
        got=$(in_root stat -c '%a %U:%G' "$path")
        [ "$got" = "$mode $owner" ] || fail "$path is $got, want $mode $owner"
    done
}
# No systemd runs in this root: the wrapper would run the engine as root,
# which keeps the engine's log and run folders.
check_layout <<'TABLE'
/opt/halvex               d 755 root:root
/opt/halvex/bin/openvpnserv f 755 root:root
/var/lib/halvex           d 2770 root:halvex
/var/lib/halvex/config    d 2770 root:halvex
/var/log/halvex           d 2750 root:halvex
/run/halvex               d 750 root:halvex
/etc/halvex               d 2770 root:halvex
/etc/halvex/kongzitai.txt f 660 root:halvex
/opt/halvex/config.ovpn   l:/var/lib/halvex/config.ovpn
/opt/halvex/pwd.txt       l:/var/lib/halvex/pwd.txt
/opt/halvex/ca.crt        l:/var/lib/halvex/ca.crt
/opt/halvex/config        l:/var/lib/halvex/config
/opt/halvex/log           l:/var/log/halvex
/opt/halvex/run           l:/run/halvex
/etc/systemd/system/multi-user.target.wants/halvex-boot.service l:/lib/systemd/system/halvex-boot.service
TABLE
grep -qx 'Hidden=true' "$root/etc/xdg/autostart/halvex.desktop" || fail "the tray starts at login by default"
[ "$(in_root id -Gn halvex-openvpn)" = halvex-openvpn ] || fail "the engine's user: $(in_root id halvex-openvpn 2>&1)"
echo "group, units, polkit rule, folders, links and modes are in place"

# Installing again (this root has no systemd-tmpfiles: the package's own
# checks) over an operator's links in the package's folders, while an old
# layout's config/ folder still waits in /opt/halvex: nothing is written
# through the links, /etc/profile.d keeps its owner, mode and files, and the
# old folder stays until it can move.
reinstall() {
    in_root dpkg -i "/tmp/$(basename "$deb")" >"$work/reinstall.log" 2>&1 \
        || { tail -n 20 "$work/reinstall.log"; fail "installing the package again: $1"; }
}
profile_d() { find "$root/etc/profile.d" -printf '%P %y %m %u:%g\n' | sort; }
mkdir -p "$root/etc/profile.d" && echo 'export SITE=1' >"$root/etc/profile.d/site.sh"
before=$(profile_d)
old_layout() {
    rm "$root/opt/halvex/config" "$root/opt/halvex/pwd.txt"
    mkdir "$root/opt/halvex/config" && echo 'remote 10.0.0.1' >"$root/opt/halvex/config/old.ovpn"
    printf 'user\nsecret\n' >"$root/opt/halvex/pwd.txt"
}
old_layout
mv "$root/var/lib/halvex/config" "$root/var/lib/halvex/config.mine"
ln -s /etc/profile.d "$root/var/lib/halvex/config"
rm "$root/etc/halvex/kongzitai.txt" && ln -s /etc/kongzitai.planted "$root/etc/halvex/kongzitai.txt"
reinstall "over the links"
[ "$(profile_d)" = "$before" ] || fail "/etc/profile.d changed: $(profile_d)"
[ ! -e "$root/etc/kongzitai.planted" ] && [ ! -L "$root/etc/kongzitai.planted" ] \
    || fail "the settings file was written through the link"
[ -L "$root/var/lib/halvex/config" ] && [ -L "$root/etc/halvex/kongzitai.txt" ] \
    || fail "the operator's links were replaced"
[ -f "$root/opt/halvex/config/old.ovpn" ] || fail "the old config/ folder went although it could not move"
grep -q 'is a link' "$work/reinstall.log" || fail "the install does not say it left the links"
# Without the links, the old layout moves over and the settings file is back.
rm "$root/var/lib/halvex/config" "$root/etc/halvex/kongzitai.txt"
mv "$root/var/lib/halvex/config.mine" "$root/var/lib/halvex/config"
reinstall "after the links went"
check_layout <<'TABLE'
/var/lib/halvex/config    d 2770 root:halvex
/var/lib/halvex/config/old.ovpn f 644 root:root
/var/lib/halvex/pwd.txt   f 644 root:halvex
/etc/halvex/kongzitai.txt f 660 root:halvex
/opt/halvex/config        l:/var/lib/halvex/config
/opt/halvex/pwd.txt       l:/var/lib/halvex/pwd.txt
TABLE
[ "$(cat "$root/etc/halvex/kongzitai.txt")" = $'\r\n0\r' ] || fail "the new settings file reads: $(od -c "$root/etc/halvex/kongzitai.txt")"
rm "$root/var/lib/halvex/config/old.ovpn" "$root/var/lib/halvex/pwd.txt" "$root/etc/profile.d/site.sh"
echo "installing again follows no operator's link and moves an old layout's files"

# The console starts from the package and keeps running until stopped.
in_root env QT_QPA_PLATFORM=offscreen timeout 5 /opt/halvex/halvex
rc=$?
[ $rc -eq 124 ] || fail "the console ended by itself with $rc"
echo "the console started from the package and ran until stopped"

# What the operator saved survives a remove, and goes with a purge; so does
# the engine's log.
printf 'port  1194\r\n' > "$root/var/lib/halvex/config.ovpn"
echo log > "$root/var/log/halvex/config.log"
in_root apt-get remove -y -qq halvex >/dev/null 2>&1 || fail "apt-get remove"
[ ! -e "$root/opt/halvex" ] || fail "/opt/halvex is left after remove"
[ -e "$root/var/lib/halvex/config.ovpn" ] || fail "remove lost the operator's configuration"
[ -e "$root/var/log/halvex/config.log" ] || fail "remove lost the engine's log"
[ -e "$root/etc/halvex/kongzitai.txt" ] || fail "remove lost the console settings"
[ ! -e "$root/usr/share/applications/halvex.desktop" ] || fail "desktop file left after remove"
[ ! -e "$root/lib/systemd/system/halvex-engine.service" ] || fail "engine unit left after remove"
in_root apt-get purge -y -qq halvex >/dev/null 2>&1 || fail "apt-get purge"
for d in /etc/halvex /opt/halvex /var/lib/halvex /var/log/halvex /run/halvex \
         /etc/xdg/autostart/halvex.desktop /etc/systemd/system/multi-user.target.wants/halvex-boot.service; do
    [ ! -e "$root$d" ] && [ ! -L "$root$d" ] || fail "$d left after purge"
done
echo "removed and purged cleanly (the group halvex stays, as system groups do)"
