#!/bin/sh
# Regenerates docs/dialog.png: the dialog in a real X server (Xvfb) with a virtual interface opened and levels of
# 100 and above on the strips, inside a private network namespace so that no address of this machine shows.
# Captured with xwd. SCALE=2 captures it as a high-DPI screen shows it (QT_SCALE_FACTOR=2), into docs/dialog-scale2.png.
# SCREEN=WIDTHxHEIGHT (with SCALE, fractions too) captures the whole screen of that size instead, to show that the
# window fits it: docs/screen-WIDTHxHEIGHT-at-SCALEx.png, e.g. SCREEN=1920x1080 SCALE=1.5.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
# shellcheck disable=SC2086
sh "$root/scripts/ensure-packages.sh" $SCREENSHOT_PACKAGES

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVELAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" >/dev/null

scale="${SCALE:-1}"
screen="${SCREEN:-}"
if [ -n "$screen" ]; then default_out="$root/docs/screen-$screen-at-${scale}x.png"
elif [ "$scale" = 1 ]; then default_out="$root/docs/dialog.png"; else default_out="$root/docs/dialog-scale$scale.png"; fi
out="${1:-$default_out}"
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
    if [ -n "$5" ]; then size="$5"; else size="$(awk -v s="$4" "BEGIN { printf \"%dx%d\", 1400 * s, 900 * s }")"; fi
    xvfb-run -a -s "-screen 0 ${size}x24" sh -ec "
        s=\$3
        scaled() { awk -v v=\$1 -v s=\$s \"BEGIN { printf \\\"%d\\\", v * s }\"; }
        at() { xdotool mousemove --window \$w \$(scaled \$1) \$(scaled \$2); }
        QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=\$s \"\$1/app/orvelan-demo\" & app=\$!
        sleep 3
        w=\$(xdotool search --name \"Orvelan interface demo application\" | tail -1)
        # Open USB Device, Read Firmware Version, Read DMX Config.
        at 90 22; xdotool click 1; sleep 0.5
        at 90 54; xdotool click 1; sleep 0.5
        at 200 141; xdotool click 1; sleep 0.5
        if [ -n \"\$4\" ]; then
            # The whole screen: the window fits it, or it would show cut.
            xwd -root -silent > \"\$2/screen.xwd\"
        else
            # Faders 1 to 4 to three-digit levels, fader 5 to a two-digit one.
            for fader in 0:200 1:260 2:300 3:340 4:480; do
                x=\$(scaled \$((838 + 50 * \${fader%%:*}))); y=\$(scaled \${fader#*:})
                xdotool mousemove --window \$w \$x \$(scaled 546) mousedown 1 mousemove --window \$w \$x \$y mouseup 1; sleep 0.3
            done
            sleep 0.5
            xwd -id \$w -silent > \"\$2/screen.xwd\"
        fi
        kill \$app
    " sh "$1" "$2" "$4" "$5"
    kill %1 2>/dev/null || true
' sh "$build" "$work" "$work" "$scale" "$screen"
/usr/bin/convert "$work/screen.xwd" "$out"
echo "wrote $out"
