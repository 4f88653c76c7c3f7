#!/bin/sh
# The shared library's ABI as its exported symbols, kept in the Debian symbols file beside this script.
#   symbols.sh check  LIBRARY SYMBOLS          fails, naming each symbol, when the library exports more or fewer
#   symbols.sh update LIBRARY SYMBOLS VERSION  rewrites SYMBOLS from LIBRARY: a symbol already listed keeps the
#                                              version it came in with, a new one gets VERSION
# (nm cannot see a data member added to DevKit; a static_assert on its size in the library's source does.)
set -eu
export LC_ALL=C
mode="$1" library="$2" symbols="$3"
exported=$(mktemp) listed=$(mktemp)
trap 'rm -f "$exported" "$listed"' EXIT
nm -D --defined-only "$library" | awk 'NF == 3 { print $3 }' | sort -u >"$exported"
[ -s "$exported" ] || { echo "$library exports nothing"; exit 1; }
[ -e "$symbols" ] && sed -n 's/^ \([^@ ]*\)@Base .*/\1/p' "$symbols" | sort -u >"$listed"

case "$mode" in
check)
    if cmp -s "$listed" "$exported"; then
        echo "$(wc -l <"$exported") exported symbols, as listed in $(basename "$symbols")"
        exit 0
    fi
    echo "The library's exported symbols differ from $symbols (- listed only, + exported only):"
    diff "$listed" "$exported" | sed -n 's/^< /- /p; s/^> /+ /p' | while read -r sign symbol; do
        echo "$sign $symbol    $(echo "$symbol" | c++filt)"
    done
    echo "After a deliberate ABI change: cmake --build BUILD --target devkit_abi_update, then commit the file."
    exit 1
    ;;
update)
    version="$4"
    soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
    package=$(echo "$soname" | sed 's/\.so\./-/; s/-\([0-9]*\)$/\1/')
    updated=$(mktemp)
    {
        echo "$soname $package #MINVER#"
        echo "* Build-Depends-Package: $(echo "$package" | sed 's/[0-9]*$//')-dev"
        while read -r symbol; do
            since=$( [ -e "$symbols" ] && sed -n "s/^ $symbol@Base \(.*\)$/\1/p" "$symbols" || true)
            echo " $symbol@Base ${since:-$version}"
        done <"$exported"
    } >"$updated"
    mv "$updated" "$symbols"
    echo "$symbols: $(wc -l <"$exported") symbols"
    ;;
*)
    echo "usage: symbols.sh check|update LIBRARY SYMBOLS [VERSION]"; exit 2
    ;;
esac
