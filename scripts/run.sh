#!/bin/sh
# Builds the demo application and the virtual interface, starts the interface in the background,
# runs the application, and stops the interface when the application exits.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
# shellcheck disable=SC2086
sh "$root/scripts/ensure-packages.sh" $BUILD_PACKAGES

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "orvelan-demo: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); start it from a desktop session or over ssh -X" >&2
    exit 1
fi

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVELAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" >/dev/null

log="$build/virtual-interface.log"
"$build/virtual-interface/orvelan-virtual-interface" >"$log" 2>&1 &
interface=$!
trap 'kill "$interface" 2>/dev/null; wait "$interface" 2>/dev/null || true' EXIT INT TERM
# Up to 5 s for it to be ready; "Open USB Device" then finds it at once.
for _ in $(seq 50); do
    grep -q " ready$" "$log" 2>/dev/null && break
    kill -0 "$interface" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
done
echo "virtual interface running (its log: $log)"
"$build/app/orvelan-demo" "$@"
