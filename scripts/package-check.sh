#!/bin/sh
# Builds the Debian package from a build folder, unpacks it into a scratch folder with dpkg -x, starts its programs
# from there, and has lintian check it: no error allowed.
set -eu
build="$1"
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/orvelan_*.deb | tail -1)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$package" "$scratch"
# The programs find the library where the package put it, as they would in /usr.
LD_LIBRARY_PATH=$(find "$scratch/usr/lib" -name "liborvelan-devkit.so.*" -printf "%h:" | head -c -1)
export LD_LIBRARY_PATH
for file in usr/bin/orvelan usr/bin/orvelan-demo usr/bin/orvelan-virtual-interface \
            usr/lib/systemd/user/orvelan-virtual-interface.service usr/lib/systemd/user/orvelan-virtual-interface@.service \
            etc/orvelan/virtual-interface.env \
            usr/share/man/man1/orvelan.1.gz usr/share/man/man1/orvelan-virtual-interface.1.gz usr/share/man/man1/orvelan-demo.1.gz \
            usr/share/applications/orvelan-demo.desktop usr/share/icons/hicolor/256x256/apps/orvelan-demo.png \
            usr/share/doc/orvelan/copyright usr/share/doc/orvelan/changelog.gz; do
    [ -e "$scratch/$file" ] || { echo "the package lacks $file"; exit 1; }
done
"$scratch/usr/bin/orvelan" --help | grep -q "^Usage: orvelan COMMAND"
"$scratch/usr/bin/orvelan" show --help | grep -q "show check FILE"
"$scratch/usr/bin/orvelan-virtual-interface" --help | grep -q -- "--sacn"
grep -q "^ExecStart=/usr/bin/orvelan-virtual-interface " "$scratch/usr/lib/systemd/user/orvelan-virtual-interface.service"
grep -q "^ExecStart=/usr/bin/orvelan-virtual-interface --name %i " "$scratch/usr/lib/systemd/user/orvelan-virtual-interface@.service"
# The demo has no --help of its own (its command line is the toolkit's): it must start and keep running.
QT_QPA_PLATFORM=offscreen "$scratch/usr/bin/orvelan-demo" & demo=$!
sleep 1
kill -0 "$demo" || { echo "orvelan-demo did not keep running"; exit 1; }
kill "$demo"; wait "$demo" 2>/dev/null || true
lintian --fail-on error "$package" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error "$package" >/dev/null 2>&1 || { echo "lintian reports errors"; exit 1; }
echo "$(basename "$package"): $(dpkg-deb -f "$package" Installed-Size) KiB installed, started from dpkg -x, no lintian error"
