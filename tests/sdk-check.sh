#!/bin/sh
# What an integrator gets: installs the library and its development files from a build into a scratch prefix, builds
# every example out of tree against that prefix alone (find_package for C++, pkg-config for C), and runs each, and
# the Python ones (ctypes alone, and the orvelan package from the prefix), against a virtual interface whose Art-Net output goes to a loopback listener. Passes only if each
# example prints the interface's reply and the levels it set come out of the interface.
#   sdk-check.sh BUILD VIRTUAL_INTERFACE
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$1"
virtual_interface="$2"
scratch=$(mktemp -d)
interface=""
listener=""
cleanup() {
    [ -z "$interface" ] || kill "$interface" 2>/dev/null || true
    [ -z "$listener" ] || kill "$listener" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "FAIL: $*"; exit 1; }

prefix="$scratch/prefix"
for component in library development python; do
    cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
[ "$(ls "$prefix/include")" = "orvelan" ] || fail "headers installed outside include/orvelan: $(ls "$prefix/include")"
library=$(find "$prefix" -name 'liborvelan-devkit.so.1' | head -1)
[ -n "$library" ] || fail "no liborvelan-devkit.so.1 in the install"
libdir=$(dirname "$library")

# The examples as an integrator copies them: out of the source tree, against the scratch prefix and nothing else.
cp -r "$root/examples" "$scratch/examples"
for example in open_and_set stream_chase timings show_upload list_and_read_back; do
    cmake -S "$scratch/examples/$example" -B "$scratch/build/$example" -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
        -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >"$scratch/configure-$example.log" 2>&1 \
        || { cat "$scratch/configure-$example.log"; fail "$example does not configure"; }
    grep -q "^OrvelanDevKit_DIR:PATH=$prefix/" "$scratch/build/$example/CMakeCache.txt" \
        || fail "$example found OrvelanDevKit elsewhere: $(grep OrvelanDevKit_DIR "$scratch/build/$example/CMakeCache.txt")"
    cmake --build "$scratch/build/$example" >"$scratch/build-$example.log" 2>&1 \
        || { cat "$scratch/build-$example.log"; fail "$example does not build"; }
done
PKG_CONFIG_PATH="$libdir/pkgconfig" PKG_CONFIG_LIBDIR="$libdir/pkgconfig" \
    make -C "$scratch/examples/c" CFLAGS="-Wall -Wextra -pedantic -Werror" >"$scratch/build-c.log" 2>&1 \
    || { cat "$scratch/build-c.log"; fail "the C example does not build with pkg-config"; }

# The listener writes a line of channels 1-8 each time they change, for at most ten minutes.
mkdir -m 700 "$scratch/run" "$scratch/home"
timeout 600 python3 - "$scratch/port" "$scratch/artnet" <<'EOF' &
import socket, sys
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
with open(sys.argv[1] + ".tmp", "w") as port:
    port.write(str(sock.getsockname()[1]))
__import__("os").rename(sys.argv[1] + ".tmp", sys.argv[1])
last = None
with open(sys.argv[2], "w", buffering=1) as seen:
    while True:
        packet = sock.recv(2048)
        if len(packet) < 26 or not packet.startswith(b"Art-Net\0") or packet[8:10] != b"\x00\x50":
            continue
        levels = " ".join(str(level) for level in packet[18:26])
        if levels != last:
            seen.write(levels + "\n")
            last = levels
EOF
listener=$!
waited=0
until [ -s "$scratch/port" ]; do
    waited=$((waited + 1)); [ "$waited" -le 100 ] || fail "the Art-Net listener did not start"; sleep 0.1
done

XDG_RUNTIME_DIR="$scratch/run" HOME="$scratch/home" "$virtual_interface" --no-ethernet --firmware 1.2.3.4 \
    --state "$scratch/interface.state" --artnet "127.0.0.1:$(cat "$scratch/port")" >"$scratch/interface.log" 2>&1 &
interface=$!
waited=0
until grep -q " ready$" "$scratch/interface.log"; do
    waited=$((waited + 1))
    [ "$waited" -le 200 ] && kill -0 "$interface" 2>/dev/null || { cat "$scratch/interface.log"; fail "no virtual interface"; }
    sleep 0.1
done

# run NAME COMMAND...: runs an example against the interface, bounded in time, and keeps what it printed.
run() {
    name="$1"; shift
    seen_before=$(wc -l <"$scratch/artnet")
    XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/data" LD_LIBRARY_PATH="$libdir" timeout 60 "$@" >"$scratch/$name.out" 2>&1 \
        || { cat "$scratch/$name.out"; fail "$name exited with an error"; }
    sed "s/^/  $name: /" "$scratch/$name.out"
}
# printed NAME TEXT: the example printed that line.
printed() { grep -qxF "$2" "$scratch/$1.out" || fail "$1 did not print \"$2\""; }
# came_out NAME PATTERN: channels 1-8 came out of the interface as PATTERN (a grep pattern) after NAME started,
# within ten seconds.
came_out() {
    waited=0
    until tail -n "+$((seen_before + 1))" "$scratch/artnet" | grep -qx "$2"; do
        waited=$((waited + 1)); [ "$waited" -le 100 ] || fail "$1: channels 1-8 never came out as $2"; sleep 0.1
    done
}

run open_and_set "$scratch/build/open_and_set/open_and_set"
printed open_and_set "firmware 1.2.3.4, 2 universes"
printed open_and_set "channel 1 set to 255 and channel 2 to 128"
came_out open_and_set "255 128 0 0 0 0 0 0"

run stream_chase "$scratch/build/stream_chase/stream_chase"
printed stream_chase "firmware 1.2.3.4"
printed stream_chase "chase over channels 1-8: 120 frames sent"
came_out stream_chase "255 0 0 0 0 0 0 0"
came_out stream_chase "0 0 0 0 255 0 0 0"
came_out stream_chase "0 0 0 0 0 0 0 255"

run timings "$scratch/build/timings/timings"
printed timings "timings read: break 184 us, mark after break 16 us, period 25 ms, delay 0 ms"
printed timings "written and read back: break 200 us, mark after break 20 us, period 30 ms, delay 2 ms"
printed timings "the first timings are back"

run c "$scratch/examples/c/open_and_set" 200
printed c "firmware 1.2.3.4"
printed c "channel 1 set to 200"
came_out c "200 0 0 0 0 0 0 0"

# Found by name, as ctypes finds a library the system's search path holds.
run python python3 "$scratch/examples/python/open_and_set.py" --level 123
printed python "firmware 1.2.3.4, 2 universes"
printed python "channel 1 set to 123"
came_out python "123 0 0 0 0 0 0 0"

# Stored, the show plays once the example has closed the interface: scene 1's first step fades channel 1 to 77.
run show_upload "$scratch/build/show_upload/show_upload"
printed show_upload "show stored: 2 scenes, 3 steps"
came_out show_upload "77 0 0 0 0 0 0 0"

# The richer API: listed, opened as listed, levels and the show read back.
run list_and_read_back "$scratch/build/list_and_read_back/list_and_read_back"
printed list_and_read_back "channel 1 reads back 99"
printed list_and_read_back "show read back: 2 scenes, 3 steps"
grep -q '"format": "orvelan-show"' "$scratch/list_and_read_back.out" || fail "list_and_read_back printed no show file"
came_out list_and_read_back "99 0 0 0 0 0 0 0"

# The same in C99, through session_c.h.
run c_list_and_read_back "$scratch/examples/c/list_and_read_back"
printed c_list_and_read_back "channel 1 reads back 99"
printed c_list_and_read_back "show read back: 2 scenes"
grep -q '"format": "orvelan-show"' "$scratch/c_list_and_read_back.out" || fail "the C list_and_read_back printed no show file"

# The Python package as the python3-orvelan package installs it: a channel faded up and back down.
run python_fade env PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$prefix/lib/python3/dist-packages" \
    /usr/bin/python3 "$scratch/examples/python/fade.py" --channel 3 --level 180 --seconds 1
printed python_fade "channel 3 faded to 180 and back"
came_out python_fade "0 0 180 0 0 0 0 0"

# And list_and_read_back in Python: what the C and C++ ones do, acting on the failure code where no show is stored.
run python_list_and_read_back env PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$prefix/lib/python3/dist-packages" \
    /usr/bin/python3 "$scratch/examples/python/list_and_read_back.py"
printed python_list_and_read_back "channel 1 reads back 99"
printed python_list_and_read_back "show read back: 2 scenes"
grep -q '"format": "orvelan-show"' "$scratch/python_list_and_read_back.out" \
    || fail "the Python list_and_read_back printed no show file"
came_out python_list_and_read_back "99 0 0 0 0 0 0 0"

# The Python one over Ethernet, in a network namespace of its own holding a veth pair (as in-network-namespace.sh
# makes), never on this machine's networks.
if unshare -rn true 2>/dev/null && command -v ip >/dev/null 2>&1; then
    HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" LD_LIBRARY_PATH="$libdir" timeout 90 unshare -rn sh -ec '
        ip link set lo up
        ip link add vA type veth peer name vB
        ip addr add 10.1.0.1/24 dev vA
        ip link set vA up
        ip link set vB up
        "$1" --no-usb --listen 0.0.0.0 --firmware 1.2.3.5 --state "$2/ethernet.state" >"$2/ethernet-interface.log" 2>&1 &
        interface=$!
        trap "kill $interface 2>/dev/null; wait $interface 2>/dev/null || true" EXIT
        waited=0
        until grep -q " ready$" "$2/ethernet-interface.log"; do
            waited=$((waited + 1)); [ "$waited" -le 200 ] || { cat "$2/ethernet-interface.log"; exit 1; }; sleep 0.1
        done
        python3 "$2/examples/python/open_and_set.py" --ethernet 10.1.0.1 --level 45
    ' sh "$virtual_interface" "$scratch" >"$scratch/python-ethernet.out" 2>&1 \
        || { cat "$scratch/python-ethernet.out"; fail "the Python example over Ethernet exited with an error"; }
    sed "s/^/  python over Ethernet: /" "$scratch/python-ethernet.out"
    printed python-ethernet "firmware 1.2.3.5, 2 universes"
    printed python-ethernet "channel 1 set to 45"
else
    echo "  python over Ethernet: not run, no network namespace can be made here"
fi

echo "every example built against the scratch install alone and ran against a virtual interface"
