#!/usr/bin/env bash
# smoke_x11.sh PROGRAM CAPTION SCREENSHOT
# Starts the program on a virtual X display, waits for its main window by
# caption, checks a Chinese font is there to render it, and keeps a screenshot.
set -u
program=$1 caption=$2 shot=$3
for tool in xvfb-run xwininfo import fc-list; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
fc-list :lang=zh | grep -q . || { echo "no Chinese font installed"; exit 1; }
rm -f "$shot"
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    program=$1 caption=$2 shot=$3
    "$program" & pid=$!
    found=""
    for _ in $(seq 1 100); do
        if xwininfo -root -tree | grep -qF "\"$caption\""; then found=1; break; fi
        sleep 0.1
    done
    sleep 1
    import -window root "$shot"
    kill "$pid"; wait "$pid" 2>/dev/null
    [ -n "$found" ] || { echo "no window titled $caption"; exit 1; }
    echo "window \"$caption\" shown; screenshot $shot"
' bash "$program" "$caption" "$shot"
rc=$?
[ $rc -eq 0 ] && [ -s "$shot" ] || exit 1
