#!/usr/bin/env bash
# Runs one Windows program under wine in a prefix of its own.
#
#   run-wine.sh WINE WINESERVER PREFIX PROGRAM [ARG...]
#
# PREFIX is created afresh and removed afterwards. Arguments that are absolute
# POSIX paths are handed to the program as Z: paths, the drive wine maps to /.
# The wine server is started persistent with its output detached: a server
# that inherits our stdout holds the pipe open and a caller that captures the
# output (ctest) would wait for ever.
set -euo pipefail

if [[ $# -lt 4 ]]; then
    echo "usage: $0 WINE WINESERVER PREFIX PROGRAM [ARG...]" >&2
    exit 2
fi
wine=$1 wineserver=$2 prefix=$3
shift 3

case "$prefix" in
/*/*) ;;
*) echo "run-wine.sh: prefix must be an absolute path below a directory: $prefix" >&2; exit 2 ;;
esac

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No .NET or HTML engine: nothing here needs them and their installers only
# slow the prefix down.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
    "$wineserver" -k >/dev/null 2>&1 </dev/null || true
    rm -rf -- "$prefix"
}
rm -rf -- "$prefix"
mkdir -p -- "$prefix"
trap cleanup EXIT

"$wineserver" -p >/dev/null 2>&1 </dev/null
"$wine" wineboot -i >/dev/null 2>&1 </dev/null

args=()
for a in "$@"; do
    if [[ "$a" == /* ]]; then
        a="Z:${a//\//\\}"
    fi
    args+=("$a")
done

status=0
"$wine" "${args[@]}" </dev/null || status=$?
exit "$status"
