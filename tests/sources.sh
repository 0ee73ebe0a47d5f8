#!/usr/bin/env bash
# Sourced by the tree's checks. sources ROOT GLOB...: the tree's files whose
# names match one of the globs, relative to ROOT, one a line. In a git
# checkout that is what git tracks; in a tree without git (a source archive)
# the folders are walked, leaving out .git, every build* folder and every
# folder that holds a CMakeCache.txt, so that generated files are not taken
# for sources.
sources() {
    local root=$1
    shift
    if command -v git >/dev/null && git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$root" ls-files -- "$@"
        return
    fi
    local names=() glob
    for glob in "$@"; do
        [ ${#names[@]} -eq 0 ] || names+=(-o)
        names+=(-name "$glob")
    done
    (cd "$root" && find . -mindepth 1 \
        \( -type d \( -name .git -o -name 'build*' -o -exec test -e '{}/CMakeCache.txt' ';' \) -prune \) \
        -o -type f \( "${names[@]}" \) -print | sed 's|^\./||' | LC_ALL=C sort)
}
