#!/usr/bin/env bash
# run_fuzzer.sh FUZZER SEEDS SECONDS WORK
# Runs the fuzzer for a bounded time on its working corpus WORK/corpus, which
# starts as a copy of the committed seeds and keeps what every run finds, so
# that each run on this build folder goes deeper than the last. An input that
# crashes or breaks a property is kept in WORK/findings (and printed);
# scripts/fuzz-keep.sh merges the working corpora back into the seeds.
set -u
fuzzer=$1 seeds=$2 seconds=$3 work=$4
mkdir -p "$work/corpus" "$work/findings"
cp -rn "$seeds"/. "$work/corpus/"
log=$work/last.log
"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" 2>"$log"
rc=$?
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log"
echo "corpus: $(find "$work/corpus" -type f | wc -l) inputs in $work/corpus"
if [ $rc -ne 0 ]; then
    tail -n 60 "$log"
    for crash in "$work"/findings/*; do
        [ -e "$crash" ] && { echo "kept: $crash"; od -c "$crash" | head -n 20; }
    done
fi
exit $rc
