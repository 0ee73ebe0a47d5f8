#!/usr/bin/env bash
# tidy.sh SOURCE-DIR BUILD-DIR: clang-tidy, with the tree's .clang-tidy,
# finds nothing in the console's sources and the engine's service.
set -u
root=$1
build=$2
command -v clang-tidy >/dev/null || { echo "SKIP: clang-tidy missing"; exit 77; }
[ -f "$build/compile_commands.json" ] || { echo "no compile_commands.json in $build"; exit 1; }
source "$(dirname "$0")/sources.sh"
cd "$root" || exit 1
mapfile -t files < <(sources . '*.cpp' |
    grep -E '^(platform|profile|editions|engine|connection|settings|shell|app|service)/')
[ ${#files[@]} -gt 0 ] || { echo "no sources found below $root"; exit 1; }
printf '%s\n' "${files[@]}" |
    xargs -P "${TIDY_JOBS:-2}" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null
