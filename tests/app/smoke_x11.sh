#!/usr/bin/env bash
# smoke_x11.sh PROGRAM CAPTION SCREENSHOT [ARGUMENT...]
# Starts the program (with the arguments) on a virtual X display, waits for a
# window by caption, checks a Chinese font is there to render it, and keeps a
# screenshot.
#
# Xvfb picks its own free display (-displayfd) and says so only once it
# accepts connections; the display is checked before the program starts, and
# the server is waited for at the end, so a test that follows never meets a
# display that is still going away. (xvfb-run -a chooses a number by looking
# for lock files, which races with a server starting or ending beside it.)
# -noreset: an X server resets itself whenever its last client leaves, and a
# client connecting meanwhile is turned away; here every check with xwininfo
# is such a last client, and the program connects right after one.
set -u
program=$1 caption=$2 shot=$3
shift 3
for tool in Xvfb xwininfo import fc-list; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
fc-list :lang=zh | grep -q . || { echo "no Chinese font installed"; exit 1; }
rm -f "$shot"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY XAUTHORITY

work=$(mktemp -d)
xpid="" ppid_=""
stop_all() {
    [ -n "$ppid_" ] && { kill "$ppid_" 2>/dev/null; wait "$ppid_" 2>/dev/null; }
    [ -n "$xpid" ] && { kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null; }
    ppid_="" xpid=""
}
trap 'stop_all; rm -rf "$work"' EXIT

start_display() {
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" \
        2>"$work/xvfb.log" &
    xpid=$!
    for _ in $(seq 1 100); do
        if [ -s "$work/display" ]; then
            DISPLAY=:$(tr -d '[:space:]' <"$work/display")
            export DISPLAY
            xwininfo -root >/dev/null 2>&1 && return 0
        fi
        kill -0 "$xpid" 2>/dev/null || break
        sleep 0.1
    done
    stop_all
    return 1
}

# One try: 0 when the window was shown, 1 when the program did not show it on
# a working display, 2 when the display itself failed (then it is tried anew).
show_once() {
    start_display || return 2
    "$program" "$@" & ppid_=$!
    found=""
    for _ in $(seq 1 100); do
        if xwininfo -root -tree 2>/dev/null | grep -qF "\"$caption\""; then found=1; break; fi
        sleep 0.1
    done
    sleep 1
    import -window root "$shot" 2>/dev/null
    local display_ok=1
    xwininfo -root >/dev/null 2>&1 || display_ok=""
    stop_all
    [ -n "$found" ] && return 0
    [ -n "$display_ok" ] && return 1
    return 2
}

rc=2
for try in 1 2 3; do
    show_once "$@"; rc=$?
    [ $rc -ne 2 ] && break
    echo "try $try: the virtual display failed:"; cat "$work/xvfb.log"
done
[ $rc -eq 0 ] || { echo "no window titled $caption on ${DISPLAY:-no display}"; exit 1; }
[ -s "$shot" ] || { echo "no screenshot"; exit 1; }
echo "window \"$caption\" shown on $DISPLAY; screenshot $shot"
