#!/usr/bin/env bash
# Merges what the fuzzers found in build-fuzz/ (or $BUILD_DIR) into the
# committed seeds, keeping only inputs that add coverage, and copies every
# finding (crash or broken property) into the seeds as a regression input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
for work in "$build"/fuzz/*/; do
    name=$(basename "$work")
    fuzzer=$build/tests/fuzz/fuzz_$name
    seeds=$root/tests/fuzz/corpus/$name
    [ -x "$fuzzer" ] || continue
    mkdir -p "$seeds"
    for finding in "$work"findings/*; do
        [ -e "$finding" ] && cp "$finding" "$seeds/found-$(basename "$finding")"
    done
    before=$(find "$seeds" -type f | wc -l)
    ASAN_OPTIONS=detect_leaks=0 "$fuzzer" -merge=1 "$seeds" "$work/corpus" >/dev/null 2>&1 || true
    echo "$name: $before -> $(find "$seeds" -type f | wc -l) seeds"
done
