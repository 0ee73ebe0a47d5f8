#!/usr/bin/env bash
# format.sh SOURCE-DIR: every C++ file of the tree is formatted as
# .clang-format says.
set -u
root=$1
command -v clang-format >/dev/null || { echo "SKIP: clang-format missing"; exit 77; }
source "$(dirname "$0")/sources.sh"
cd "$root" || exit 1
mapfile -t files < <(sources . '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "no C++ files found below $root"; exit 1; }
clang-format --dry-run --Werror "${files[@]}"
