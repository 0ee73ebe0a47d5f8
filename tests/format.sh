#!/usr/bin/env bash
# format.sh SOURCE-DIR: every C++ file of the tree is formatted as
# .clang-format says.
set -u
root=$1
command -v clang-format >/dev/null || { echo "SKIP: clang-format missing"; exit 77; }
cd "$root" || exit 1
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h')
clang-format --dry-run --Werror "${files[@]}"
