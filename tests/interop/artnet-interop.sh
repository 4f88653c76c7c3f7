#!/bin/sh
# Runs a test against OLA's olad: the Art-Net interoperability test (olad, a real Art-Net node, receives the virtual
# interface's output) and RDM through olad's client.
# Everything happens in a private network namespace. olad refuses to run as root, so this needs real root to
# create the namespace and then start OLA as the unprivileged user nobody; elsewhere the test skips.
test_binary="$1"
shift
if ! command -v olad >/dev/null 2>&1; then
    ORVELAN_INTEROP_UNAVAILABLE="OLA (olad) is not installed" exec "$test_binary" "$@"
fi
if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null || ! command -v setpriv >/dev/null 2>&1; then
    ORVELAN_INTEROP_UNAVAILABLE="needs root to make a network namespace and run olad as nobody inside it" exec "$test_binary" "$@"
fi
exec unshare -n sh -ec '
    ip link set lo up
    ip link add vA type veth peer name vB
    ip addr add 10.1.0.1/24 dev vA
    ip addr add 10.1.0.2/24 dev vA
    ip link set vA up
    ip link set vB up
    ORVELAN_NETNS=1 exec "$@"
' sh "$test_binary" "$@"
