#!/usr/bin/env bash
# on_x11.sh COMMAND [ARGUMENT...]
# Runs a test program on a virtual X display of its own, where the desktop's
# settings the test is given (QT_FONT_DPI, QT_SCALE_FACTOR) take effect as
# they do on a real desktop. The display is started as smoke_x11.sh does it
# (-displayfd, -noreset) and ends with the command; XVFB_SCREEN sets its size
# (1280x800x24 unless given).
set -u
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb missing"; exit 77; }
command -v xwininfo >/dev/null || { echo "SKIP: xwininfo missing"; exit 77; }
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY XAUTHORITY
work=$(mktemp -d)
xpid=""
trap '[ -n "$xpid" ] && { kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; }; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x800x24}" -nolisten tcp -noreset 3>"$work/display" \
    2>"$work/xvfb.log" &
xpid=$!
for _ in $(seq 1 100); do
    if [ -s "$work/display" ]; then
        DISPLAY=:$(tr -d '[:space:]' <"$work/display")
        export DISPLAY
        xwininfo -root >/dev/null 2>&1 && break
    fi
    kill -0 "$xpid" 2>/dev/null || { cat "$work/xvfb.log"; exit 1; }
    sleep 0.1
done
xwininfo -root >/dev/null 2>&1 || { echo "no virtual display"; cat "$work/xvfb.log"; exit 1; }
"$@"
