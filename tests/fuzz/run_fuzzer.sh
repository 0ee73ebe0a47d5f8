#!/usr/bin/env bash
# run_fuzzer.sh FUZZER SEEDS SECONDS: runs the fuzzer on a copy of its seeds
# for a bounded time and prints how many inputs it executed.
set -u
fuzzer=$1 seeds=$2 seconds=$3
work=$(mktemp -d /tmp/fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp -r "$seeds"/. "$work/"
"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work" 2>"$work.log"
rc=$?
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work.log"
if [ $rc -ne 0 ]; then
    tail -n 60 "$work.log"
    for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-*; do
        [ -e "$crash" ] && { echo "input: $crash"; od -c "$crash" | head -n 20; }
    done
fi
rm -f "$work.log"
exit $rc
