#!/bin/sh
# Installs the build into a scratch prefix and checks what a user gets: programs, desktop entry, icon, the systemd
# user unit (pointing at the installed program) and its environment file.
set -eu
build="$1"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/orvelan-demo bin/orvelan-virtual-interface share/applications/orvelan-demo.desktop \
            share/icons/hicolor/256x256/apps/orvelan-demo.png lib/systemd/user/orvelan-virtual-interface.service \
            lib/systemd/user/orvelan-virtual-interface@.service \
            etc/orvelan/virtual-interface.env; do
    [ -e "$prefix/$file" ] || { echo "missing: $file"; exit 1; }
done
unit="$prefix/lib/systemd/user/orvelan-virtual-interface.service"
grep -q "^ExecStart=$prefix/bin/orvelan-virtual-interface \$ORVELAN_VIRTUAL_INTERFACE_OPTIONS$" "$unit" \
    || { echo "ExecStart does not name the installed program:"; grep ExecStart "$unit"; exit 1; }
grep -q "^EnvironmentFile=-$prefix/etc/orvelan/virtual-interface.env$" "$unit" || { echo "no environment file"; exit 1; }
template="$prefix/lib/systemd/user/orvelan-virtual-interface@.service"
grep -q "^ExecStart=$prefix/bin/orvelan-virtual-interface --name %i \$ORVELAN_VIRTUAL_INTERFACE_OPTIONS$" "$template" \
    || { echo "the template does not run the named instance:"; grep ExecStart "$template"; exit 1; }
grep -q "^EnvironmentFile=-%h/.config/orvelan/virtual-interface-%i.env$" "$template" || { echo "no instance environment file"; exit 1; }
. "$prefix/etc/orvelan/virtual-interface.env"
[ -z "$ORVELAN_VIRTUAL_INTERFACE_OPTIONS" ] || { echo "the shipped options are not empty"; exit 1; }
if command -v systemd-analyze >/dev/null 2>&1; then
    systemd-analyze verify "$unit" "$template" 2>&1 | grep -v "^$" | grep -iv "not found\|No such file\|Failed to" || true
fi
echo "installed and checked in $prefix"
