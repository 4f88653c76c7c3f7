#!/bin/sh
# Presses "Write DMX Config" as a person would, in a real X server (Xvfb) driven by xdotool, and counts the writes the
# virtual interface logs: a click confirmed with a held Return (2 s of auto-repeat), then a click confirmed with one
# Return. Prints the count, which must be 2. Runs in a private network namespace (unshare -rn), so nothing leaves it.
# Usage: tests/x11/one-press-one-write.sh BUILD_DIR   (a build with orvelan-demo and orvelan-virtual-interface)
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
unshare -rn sh -ec '
    ip link set lo up
    export XDG_RUNTIME_DIR="$2" HOME="$2"
    "$1/virtual-interface/orvelan-virtual-interface" --no-ethernet --state "$2/state" >"$2/vi.log" 2>&1 &
    sleep 1
    xvfb-run -a -s "-screen 0 1400x900x24" sh -ec "
        QT_QPA_PLATFORM=xcb \"\$1/app/orvelan-demo\" & app=\$!
        sleep 3
        w=\$(xdotool search --name \"Orvelan interface demo application\" | tail -1)
        at() { xdotool mousemove --window \$w \$1 \$2; }
        at 90 22; xdotool click 1; sleep 0.5      # Open USB Device
        at 200 147; xdotool click 1; sleep 0.5    # Read DMX Config
        at 600 147; xdotool click 1; sleep 1      # Write DMX Config: its box opens
        xdotool keydown Return; sleep 2; xdotool keyup Return; sleep 1
        xdotool click 1; sleep 1; xdotool key Return; sleep 1
        kill \$app
    " sh "$1"
    kill %1 2>/dev/null || true
    sleep 0.5
' sh "$build" "$work"
grep -c "DMX timings written" "$work/vi.log" || true
