#!/bin/sh
# Regenerates docs/dialog.png: the dialog in a real X server (Xvfb) with a virtual interface opened,
# inside a private network namespace so that no address of this machine shows. Captured with xwd.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
# shellcheck disable=SC2086
sh "$root/scripts/ensure-packages.sh" $SCREENSHOT_PACKAGES

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVELAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" >/dev/null

out="${1:-$root/docs/dialog.png}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unshare -rn sh -ec '
    ip link set lo up
    ip link add eth0 type veth peer name eth1
    ip addr add 192.0.2.10/24 dev eth0
    ip link set eth0 up
    ip link set eth1 up
    export XDG_RUNTIME_DIR="$3"
    chmod 700 "$3"
    "$1/virtual-interface/orvelan-virtual-interface" --no-ethernet --firmware 1.2.0.7 --state "$3/state" >"$3/vi.log" 2>&1 &
    xvfb-run -a -s "-screen 0 1400x900x24" sh -ec "
        QT_QPA_PLATFORM=xcb \"\$1/app/orvelan-demo\" & app=\$!
        sleep 3
        w=\$(xdotool search --name \"Orvelan interface demo application\" | tail -1)
        # Open USB Device, Read Firmware Version, Read DMX Config, then raise two faders.
        xdotool mousemove --window \$w 90 22 click 1; sleep 0.5
        xdotool mousemove --window \$w 90 54 click 1; sleep 0.5
        xdotool mousemove --window \$w 200 141 click 1; sleep 0.5
        xdotool mousemove --window \$w 817 546 mousedown 1 mousemove --window \$w 817 200 mouseup 1; sleep 0.3
        xdotool mousemove --window \$w 865 546 mousedown 1 mousemove --window \$w 865 380 mouseup 1; sleep 0.5
        xwd -id \$w -silent > \"\$2/screen.xwd\"
        kill \$app
    " sh "$1" "$2"
    kill %1 2>/dev/null || true
' sh "$build" "$work" "$work"
/usr/bin/convert "$work/screen.xwd" "$out"
echo "wrote $out"
