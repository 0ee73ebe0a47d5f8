# Sourced by the package tests. apt_archive prints the Debian archive this
# machine's own apt sources name (deb822 .sources files or one-line .list
# files), the security archive last; nothing when there is none.
apt_archive() {
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -r "$f" ] && sed -n 's/^URIs: *//p' "$f" | tr ' ' '\n'
        done
        for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [ -r "$f" ] && sed -n 's/^deb\( \[[^]]*\]\)\? \([a-z]*:[^ ]*\) .*/\2/p' "$f"
        done
    } | grep -v '^$' | grep -v -- '-security' | head -n 1
}
