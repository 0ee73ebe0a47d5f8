#!/usr/bin/env bash
# The run command: installs what is missing, builds edition A's program and
# the engine's service with their libraries (not the tests; EDITION=C for
# another edition), and starts the console from its install tree. Without a
# display it runs the console on a virtual X display, writes a screenshot of
# it to build/screenshot-A.png and ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
edition=${EDITION:-A}
grep -q "EditionProfile kEdition${edition}{" "$root/editions/profile.h" ||
    { echo "no edition $edition in editions/profile.h" >&2; exit 2; }
"$root/scripts/setup.sh"
# Configured as the test command configures build/, so that the test command
# reuses what this built.
BUILD_DIR=$build BUILD_TARGETS=edition_$edition "$root/scripts/build.sh" -DCONSOLE_WERROR=ON
# The edition's install tree is the one folder below editions/<letter>/.
tree=$(find "$build/editions/$edition" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -n "$tree" ] || { echo "no edition $edition in $build/editions" >&2; exit 2; }
program=$tree/$(basename "$tree")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$program"
fi
shot=$build/screenshot-$edition.png
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "$1" & pid=$!
    sleep 4
    import -window root "$2"
    kill "$pid"; wait "$pid" 2>/dev/null || true
' bash "$program" "$shot"
echo "No display here: the console ran on a virtual display; screenshot: $shot"
