#!/bin/sh
# Builds the demo application and starts it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
# shellcheck disable=SC2086
sh "$root/scripts/ensure-packages.sh" $BUILD_PACKAGES

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVELAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" >/dev/null

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "orvelan-demo: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); start it from a desktop session or over ssh -X" >&2
    exit 1
fi
exec "$build/app/orvelan-demo" "$@"
