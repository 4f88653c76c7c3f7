#!/bin/sh
# Runs a command against a fresh virtual interface on its USB side only (a local socket in a scratch runtime folder,
# no network): with-virtual-interface.sh VIRTUAL_INTERFACE COMMAND [ARGUMENT...]. The command sees the interface
# through XDG_RUNTIME_DIR and keeps what it stores (pairings) in the scratch folder, never in the user's home; the
# interface is stopped when it ends, and the command's exit status is the script's.
set -u
virtual_interface="$1"; shift
scratch=$(mktemp -d)
trap 'kill "$interface" 2>/dev/null; wait "$interface" 2>/dev/null; rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run" "$scratch/home"
XDG_RUNTIME_DIR="$scratch/run" HOME="$scratch/home" "$virtual_interface" --no-ethernet --universes 2 \
    --firmware 1.2.3.4 --state "$scratch/interface.state" >"$scratch/interface.log" 2>&1 &
interface=$!
waited=0
until grep -q " ready$" "$scratch/interface.log"; do
    waited=$((waited + 1))
    if [ "$waited" -gt 200 ] || ! kill -0 "$interface" 2>/dev/null; then
        cat "$scratch/interface.log"
        echo "FAIL: no virtual interface"
        exit 1
    fi
    sleep 0.1
done
XDG_RUNTIME_DIR="$scratch/run" HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" timeout 120 "$@"
