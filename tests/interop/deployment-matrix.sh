#!/bin/sh
# Runs the deployment matrix (and RDM over Art-Net to olad on the other machine) in a private network of its own: this namespace ("this machine", lo and vA with
# 10.1.0.1-3/24) and a second one ("another machine", vB with 10.1.0.100/24, reached through the veth pair).
# olad refuses to run as root, so this needs real root to make the namespaces and start OLA as the user nobody;
# elsewhere the test skips with the reason.
test_binary="$1"
shift
if ! command -v olad >/dev/null 2>&1; then
    ORVELAN_INTEROP_UNAVAILABLE="OLA (olad) is not installed" exec "$test_binary" "$@"
fi
if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null || ! command -v setpriv >/dev/null 2>&1 \
    || ! command -v nsenter >/dev/null 2>&1; then
    ORVELAN_INTEROP_UNAVAILABLE="needs root to make network namespaces and run olad as nobody inside them" exec "$test_binary" "$@"
fi
exec unshare -n sh -ec '
    ip link set lo up
    ip link add vA type veth peer name vB
    ip addr add 10.1.0.1/24 dev vA
    ip addr add 10.1.0.2/24 dev vA
    ip addr add 10.1.0.3/24 dev vA
    ip link set vA up
    # Another machine: a namespace held open by a process that lives as long as the test.
    unshare -n sleep 100000 &
    remote=$!
    trap "kill $remote 2>/dev/null" EXIT
    sleep 0.2
    ip link set vB netns "$remote"
    nsenter -t "$remote" -n sh -ec "
        ip link set lo up
        ip addr add 10.1.0.100/24 dev vB
        ip link set vB up
        ip route add 224.0.0.0/4 dev vB
    "
    ip route add 224.0.0.0/4 dev vA
    ORVELAN_NETNS=1 ORVELAN_REMOTE_NETNS_PID="$remote" "$@"
' sh "$test_binary" "$@"
