#!/bin/sh
# Builds the demo application and the virtual interface, starts the interface in the background,
# runs the application, and stops the interface when the application exits.
# Usage: scripts/run.sh [VIRTUAL-INTERFACE-OPTION...] [-- TOOL-OPTION...]
#   e.g. scripts/run.sh --listen 127.0.0.1 --artnet 127.0.0.1
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
# shellcheck disable=SC2086
sh "$root/scripts/ensure-packages.sh" $BUILD_PACKAGES

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "orvelan-demo: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); start it from a desktop session or over ssh -X" >&2
    exit 1
fi

# The options before "--" are the virtual interface's, those after it the tool's (Qt's own, such as -platform).
quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
interface_options=0
for arg do
    [ "$arg" = "--" ] && break
    interface_options=$((interface_options + 1))
done
tool_options=""
position=0
for arg do
    position=$((position + 1))
    shift
    if [ "$position" -le "$interface_options" ]; then
        set -- "$@" "$arg"
    elif [ "$position" -gt $((interface_options + 1)) ]; then
        tool_options="$tool_options $(quote "$arg")"
    fi
done

build="$root/build/release"
# Only the two programs, with the build's own progress: the first build takes a few minutes.
echo "building the tool and the virtual interface in $build (the first time takes a few minutes)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVELAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" --target orvelan-demo orvelan-virtual-interface

log="$build/virtual-interface.log"
# Written aside until it is ready, so that a second run does not empty the log of an interface already running.
starting="$build/virtual-interface.starting-$$.log"
"$build/virtual-interface/orvelan-virtual-interface" "$@" >"$starting" 2>&1 &
interface=$!
trap 'kill "$interface" 2>/dev/null; wait "$interface" 2>/dev/null || true' EXIT INT TERM
# Up to 5 s for it to be ready; "Open USB Device" then finds it at once.
for _ in $(seq 50); do
    grep -q " ready$" "$starting" 2>/dev/null && break
    if ! kill -0 "$interface" 2>/dev/null; then
        if grep -q "another virtual interface is running" "$starting"; then
            rm -f "$starting"
            # A second run while one runs: its interface serves this window too, and is left to the run that started it.
            echo "a virtual interface is already running (another scripts/run.sh?); this window uses it"
            [ "$#" -eq 0 ] || echo "(it runs with its own options: the ones given here are not applied to it)"
            trap - EXIT INT TERM
            eval "exec \"\$build/app/orvelan-demo\" $tool_options"
        fi
        echo "the virtual interface did not start:" >&2
        grep -v " stopped; " "$starting" >&2 || true
        if grep -q "the port is taken" "$starting"; then
            # Another interface (one with a --name of its own, or the orvelan-virtual-interface service) has it.
            echo "Its Ethernet port is taken by another interface. To run this one beside it:" >&2
            if grep -q "listen 127.0.0.1" "$starting"; then
                echo "  scripts/run.sh --listen 127.0.0.1      (its Ethernet side on this computer alone)" >&2
            fi
            echo "  scripts/run.sh --no-ethernet           (its USB side alone, which the tool opens)" >&2
        fi
        rm -f "$starting"
        exit 1
    fi
    sleep 0.1
done
mv "$starting" "$log"
echo "virtual interface running (its log: $log)"
eval "\"\$build/app/orvelan-demo\" $tool_options"
