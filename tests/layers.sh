#!/usr/bin/env bash
# layers.sh SOURCE-DIR
# The folders are layers that depend one way only:
#   platform <- profile <- editions <- engine <- connection, settings <- shell <- app
# A file may include headers of its own folder and of lower layers; this
# fails on any #include "folder/..." that points up or sideways.
# service/ is a program of its own beside them, run as the package's own
# user: it includes only platform/ and profile/ (the core's plain parts),
# and nothing includes it.
set -u
root=$1
declare -A rank=([platform]=0 [profile]=1 [editions]=2 [engine]=3 [connection]=4 [settings]=4 [shell]=5 [app]=6 [service]=9)
declare -A only=([service]="platform profile")
status=0
for folder in "${!rank[@]}"; do
    [ -d "$root/$folder" ] || continue
    while IFS= read -r hit; do
        file=${hit%%:*}
        rest=${hit#*:}
        line=${rest%%:*}
        target=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)\/.*/\1/p' <<<"${rest#*:}")
        [ -n "$target" ] || continue
        [ -n "${rank[$target]+x}" ] || continue
        [ "$target" != "$folder" ] || continue
        if [ -n "${only[$folder]+x}" ]; then
            if [[ " ${only[$folder]} " != *" $target "* ]]; then
                echo "${file#"$root"/}:$line: $folder includes $target; it may include only ${only[$folder]}"
                status=1
            fi
        elif [ "${rank[$target]}" -ge "${rank[$folder]}" ]; then
            echo "${file#"$root"/}:$line: $folder includes $target, which is not below it"
            status=1
        fi
    done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/$folder")
done
[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
