#!/bin/sh
# Builds the five Debian packages from a build folder (orvelan, liborvelan-devkit1, liborvelan-devkit-dev,
# orvelan-devkit-doc, python3-orvelan), unpacks them into one scratch root with dpkg -x, checks what each holds and how they depend on
# each other, starts the programs from there, and has lintian check them: no error and no warning allowed.
set -eu
build="$1"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
fail() { echo "$*"; exit 1; }
deb() {
    found=$(ls "$build/$1"_*.deb 2>/dev/null | tail -1)
    [ -n "$found" ] || fail "no package $1 was made"
    echo "$found"
}
programs=$(deb orvelan)
library=$(deb liborvelan-devkit1)
development=$(deb liborvelan-devkit-dev)
documentation=$(deb orvelan-devkit-doc)
python_package=$(deb python3-orvelan)
version=$(dpkg-deb -f "$library" Version)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for package in "$programs" "$library" "$development" "$documentation" "$python_package"; do
    dpkg -x "$package" "$scratch"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir="usr/lib/$multiarch"

# contents PACKAGE: its file list (read whole, so that a grep that stops early breaks no pipe).
contents() {
    list="$scratch/$(basename "$1").contents"
    [ -e "$list" ] || dpkg-deb -c "$1" >"$list"
    cat "$list"
}
# has PACKAGE FILE...: the package holds each file.
has() {
    package="$1"; shift
    for file in "$@"; do
        contents "$package" | grep -q " \./$file\( -> .*\)\?$" || fail "$(basename "$package") lacks $file"
    done
}
has "$programs" usr/bin/orvelan usr/bin/orvelan-demo usr/bin/orvelan-virtual-interface \
    usr/lib/systemd/user/orvelan-virtual-interface.service usr/lib/systemd/user/orvelan-virtual-interface@.service \
    etc/orvelan/virtual-interface.env \
    usr/share/man/man1/orvelan.1.gz usr/share/man/man1/orvelan-virtual-interface.1.gz usr/share/man/man1/orvelan-demo.1.gz \
    usr/share/applications/orvelan-demo.desktop usr/share/icons/hicolor/256x256/apps/orvelan-demo.png \
    usr/share/doc/orvelan/copyright usr/share/doc/orvelan/changelog.gz
has "$library" "$libdir/liborvelan-devkit.so.1" usr/share/doc/liborvelan-devkit1/copyright \
    usr/share/doc/liborvelan-devkit1/changelog.gz
has "$development" usr/include/orvelan/DevKit.h usr/include/orvelan/lxRecords.h usr/include/orvelan/devkit_c.h \
    usr/include/orvelan/Session.h usr/include/orvelan/Interfaces.h usr/include/orvelan/Show.h usr/include/orvelan/Dmx.h \
    usr/include/orvelan/Failure.h usr/include/orvelan/Messages.h usr/include/orvelan/Version.h usr/include/orvelan/session_c.h usr/include/orvelan/Pairings.h usr/include/orvelan/Rdm.h \
    "$libdir/liborvelan-devkit.so" "$libdir/cmake/OrvelanDevKit/OrvelanDevKitConfig.cmake" \
    "$libdir/pkgconfig/orvelan-devkit.pc" usr/share/doc/liborvelan-devkit-dev/copyright
has "$documentation" usr/share/doc/orvelan-devkit-doc/html/index.html usr/share/doc/orvelan-devkit-doc/html/classDevKit.html \
    usr/share/doc/orvelan-devkit-doc/examples/python/open_and_set.py usr/share/doc/orvelan-devkit-doc/examples/c/Makefile \
    usr/share/doc/orvelan-devkit-doc/changelog.gz
has "$python_package" usr/lib/python3/dist-packages/orvelan/__init__.py usr/lib/python3/dist-packages/orvelan/py.typed \
    usr/lib/python3/dist-packages/orvelan-$(dpkg-deb -f "$python_package" Version).egg-info \
    usr/share/doc/python3-orvelan/copyright usr/share/doc/python3-orvelan/changelog.gz

# Each file in one package only; the library alone in the library package, nothing of it in the programs'.
contents "$programs" | grep -q "liborvelan-devkit" && fail "the programs' package holds the library"
contents "$library" | grep -E "\.(h|pc|cmake)$|/liborvelan-devkit\.so( |$)" && fail "the library package holds development files"
[ "$(objdump -p "$scratch/$libdir/liborvelan-devkit.so.1" | awk '$1 == "SONAME" { print $2 }')" = "liborvelan-devkit.so.1" ] \
    || fail "the library's SONAME is not liborvelan-devkit.so.1"
dpkg-deb --ctrl-tarfile "$library" | tar t >"$scratch/library.control"
for control in symbols shlibs triggers; do
    grep -qx "\./$control" "$scratch/library.control" || fail "the library package has no $control file"
done
# Dependencies as Debian splits a library: the programs and the development files on this very library.
dpkg-deb -f "$programs" Depends | grep -q "liborvelan-devkit1 (= $version)" || fail "orvelan does not depend on the library"
dpkg-deb -f "$development" Depends | grep -q "liborvelan-devkit1 (= $version)" || fail "the -dev package does not depend on the library"
[ "$(dpkg-deb -f "$documentation" Architecture)" = all ] || fail "the documentation is not Architecture: all"
[ "$(dpkg-deb -f "$documentation" Section)" = doc ] || fail "the documentation is not in Section: doc"
dpkg-deb -f "$python_package" Depends | grep -q "liborvelan-devkit1 (= $version)" || fail "python3-orvelan does not depend on the library"
[ "$(dpkg-deb -f "$python_package" Architecture)" = all ] || fail "python3-orvelan is not Architecture: all"

# The programs run from the unpacked packages, with the library from its own package.
export LD_LIBRARY_PATH="$scratch/$libdir"
# The Python package imports with Debian's python3 and finds the library by its SONAME.
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$scratch/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
    "import orvelan; assert orvelan.library_version() == '$version', orvelan.library_version()" \
    || fail "python3-orvelan does not import"
"$scratch/usr/bin/orvelan" --help | grep -q "^Usage: orvelan COMMAND"
"$scratch/usr/bin/orvelan" show --help | grep -q "show check FILE"
"$scratch/usr/bin/orvelan-virtual-interface" --help | grep -q -- "--sacn"
grep -q "^ExecStart=/usr/bin/orvelan-virtual-interface " "$scratch/usr/lib/systemd/user/orvelan-virtual-interface.service"
grep -q "^ExecStart=/usr/bin/orvelan-virtual-interface --name %i " "$scratch/usr/lib/systemd/user/orvelan-virtual-interface@.service"
# The demo has no --help of its own (its command line is the toolkit's): it must start and keep running.
QT_QPA_PLATFORM=offscreen "$scratch/usr/bin/orvelan-demo" & demo=$!
sleep 1
kill -0 "$demo" || fail "orvelan-demo did not keep running"
kill "$demo"; wait "$demo" 2>/dev/null || true

status=0
lintian --fail-on error,warning "$programs" "$library" "$development" "$documentation" "$python_package" >"$scratch/lintian" 2>&1 || status=$?
grep -v "running with root privileges" "$scratch/lintian" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings"
for package in "$programs" "$library" "$development" "$documentation" "$python_package"; do
    echo "$(basename "$package"): $(dpkg-deb -f "$package" Installed-Size) KiB installed"
done
echo "five packages, unpacked with dpkg -x and started from there, no lintian error or warning"
