#!/bin/sh
# A program built with one Qt loads that Qt alone: two Qt versions in one process share no state and clash over
# their plugins. ldd follows the library's own dependencies too (liborvelan-devkit.so.0 from the build folder).
set -eu
version="$1"; shift
case "$version" in 5) other=6 ;; 6) other=5 ;; *) echo "Qt version 5 or 6, not $version"; exit 2 ;; esac
status=0
for program in "$@"; do
    loaded=$(ldd "$program")
    if echo "$loaded" | grep "libQt$other"; then
        echo "$program loads Qt $other (above) beside Qt $version"
        status=1
    fi
    if ! echo "$loaded" | grep -q "libQt${version}Core\.so\.$version "; then
        echo "$program does not load Qt $version's Core"
        status=1
    fi
    if echo "$loaded" | grep "not found"; then
        echo "$program misses a library (above)"
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "Qt $version only: $*"
exit "$status"
