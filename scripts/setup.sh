#!/usr/bin/env bash
# Installs what building, running and testing the console needs on Debian 12,
# where it is missing. Safe to run again.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config
    ccache                                       # a second build of the same sources is quick
    qt6-base-dev qt6-base-dev-tools libgl-dev    # Qt 6 Widgets, Network, D-Bus, Test
    qt6-svg-dev                                  # the SVG pictures
    libxml2-dev                                  # the directory-service file
    libseccomp-dev                               # the service's filter of user changes
    libnftables-dev                              # the service's leak guard (nftables)
    libsystemd-dev                               # the service's readiness (sd_notify)
    clang-format clang-tidy                      # the format and tidy checks
    fonts-wqy-microhei                           # Chinese text
    qt6-translations-l10n                        # Qt's own texts in Chinese (qtbase_zh_CN)
    xvfb xauth x11-utils imagemagick             # virtual X display, screenshots
    openvpn iproute2 util-linux openssl procps   # the engine and the VPN lab
    iputils-ping                                 # the fault benchmark's probe
    clang libclang-rt-14-dev                     # libFuzzer
    dpkg-dev fakeroot lintian file debootstrap   # the .deb package and its checks
    systemd-container                            # the package booted with systemd (systemd-nspawn)
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
