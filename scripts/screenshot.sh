#!/bin/sh
# Regenerates docs/dialog.png: the dialog in a real X server (Xvfb), captured with xwd.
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
# The window sits at the screen's corner with no window manager: crop the screen to its size.
xvfb-run -a -s "-screen 0 1400x900x24" sh -ec '
    QT_QPA_PLATFORM=xcb "$1" & app=$!
    sleep 3
    xwd -root -silent > "$2/screen.xwd"
    kill "$app"
' sh "$build/app/orvelan-demo" "$work"
/usr/bin/convert "$work/screen.xwd" -trim +repage "$out"
echo "wrote $out"
