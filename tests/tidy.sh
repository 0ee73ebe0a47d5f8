#!/usr/bin/env bash
# tidy.sh SOURCE-DIR BUILD-DIR: clang-tidy, with the tree's .clang-tidy,
# finds nothing in the console's sources and the engine's service.
#
# A file that clang-tidy found clean is remembered in BUILD-DIR/tidy-cache/
# under a hash of what clang-tidy would read: the file preprocessed with its
# own compile command (every header it includes, with their paths), that
# command, the .clang-tidy file and clang-tidy's version. A later run checks
# again only the files whose hash changed; a file with findings is never
# remembered. TIDY_JOBS (2) files are checked at a time.
set -u
if [ "${1:-}" = --one ]; then
    # tidy.sh --one BUILD-DIR CACHE-DIR STAMP FILE: one file, from the cache
    # or through clang-tidy.
    build=$2 cache=$3 stamp=$4 file=$5
    line=$(awk -F'\t' -v f="$file" '$1 == f { print; exit }' "$cache/commands.tsv")
    if [ -z "$line" ]; then
        clang-tidy -p "$build" --quiet "$file" 2>/dev/null
        exit
    fi
    IFS=$'\t' read -r _ dir preprocess <<<"$line"
    key=$({
        printf '%s\n%s\n%s\n' "$stamp" "$file" "$preprocess"
        (cd "$dir" && eval "$preprocess" 2>&1)
    } | sha256sum | cut -c1-64)
    [ -e "$cache/$key" ] && exit 0
    out=$(clang-tidy -p "$build" --quiet "$file" 2>/dev/null)
    status=$?
    [ -n "$out" ] && printf '%s\n' "$out"
    if [ $status -eq 0 ] && ! grep -qE '(warning|error):' <<<"$out"; then
        touch "$cache/$key"
    fi
    exit $status
fi

root=$1
build=$2
command -v clang-tidy >/dev/null || { echo "SKIP: clang-tidy missing"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 missing (clang-tidy's own dependency)"; exit 77; }
[ -f "$build/compile_commands.json" ] || { echo "no compile_commands.json in $build"; exit 1; }
build=$(cd "$build" && pwd)
source "$(dirname "$0")/sources.sh"
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$root" || exit 1
mapfile -t files < <(sources . '*.cpp' |
    grep -E '^(platform|profile|editions|engine|connection|settings|shell|app|service|helpgen)/')
[ ${#files[@]} -gt 0 ] || { echo "no sources found below $root"; exit 1; }

cache=$build/tidy-cache
mkdir -p "$cache" || exit 1
stamp=$({ clang-tidy --version; cat .clang-tidy; } | sha256sum | cut -c1-64)
# Each source's compile command turned into one that preprocesses it to
# standard output: source (relative to the tree) TAB folder TAB command.
python3 - "$build/compile_commands.json" "$(pwd)" >"$cache/commands.tsv" <<'EOF' || exit 1
import json, os, shlex, sys
entries = json.load(open(sys.argv[1]))
root = sys.argv[2]
seen = set()
for entry in entries:
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if path in seen:
        continue
    seen.add(path)
    args = entry.get("arguments") or shlex.split(entry["command"])
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    kept, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif arg not in ("-c", "-MD", "-MMD"):
            kept.append(arg)
    command = shlex.join(kept + ["-E", "-o", "-"])
    print(f"{path}\t{entry['directory']}\t{command}")
EOF
printf '%s\n' "${files[@]}" |
    xargs -P "${TIDY_JOBS:-2}" -n 1 bash "$self" --one "$build" "$cache" "$stamp"
