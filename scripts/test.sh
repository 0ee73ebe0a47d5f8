#!/usr/bin/env bash
# The test command: installs what is missing, then
#   1. builds all four editions with warnings as errors and runs every test
#      through CTest (build/), the layer and format checks among them;
#   2. builds again with AddressSanitizer and UndefinedBehaviorSanitizer and
#      runs the whole suite there but the package tests and the static tidy
#      check (build-asan/);
#   3. builds the libFuzzer fuzzers with clang, warnings as errors too, and
#      runs each for a bounded time (build-fuzz/; FUZZ_SECONDS, 30 by default).
# Set QUICK=1 to run step 1 only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)
"$root/scripts/setup.sh"

BUILD_DIR=$build "$root/scripts/build.sh" -DCONSOLE_WERROR=ON
(cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 600)
[ "${QUICK:-0}" = 1 ] && exit 0

echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
BUILD_DIR=$root/build-asan BUILD_TYPE=Debug "$root/scripts/build.sh" -DCONSOLE_SANITIZE=ON -DCONSOLE_WERROR=ON
(cd "$root/build-asan" && \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j"$jobs" --timeout 900 -E "package_deb|systemd_container|tidy")

echo "== fuzzers"
BUILD_DIR=$root/build-fuzz "$root/scripts/build.sh" -DCMAKE_CXX_COMPILER=clang++ -DCONSOLE_FUZZ=ON \
    -DCONSOLE_WERROR=ON -DFUZZ_SECONDS="${FUZZ_SECONDS:-30}"
(cd "$root/build-fuzz" && ctest --output-on-failure -V -j"$jobs" --timeout 900 \
    | grep -E "^[0-9]+: (stat::|corpus:|kept:|property failed|SUMMARY|==[0-9]+==|[0-7]{7} )|Test +#|tests passed|tests failed|Total Test")
