#!/bin/sh
# Runs a test inside a private network namespace holding interfaces with known addresses.
# Nothing here touches the host's own interfaces; the namespace is gone when the test ends.
# Layout: lo up; vA up with 10.1.0.1 and 10.1.0.2, its peer vB up with an IPv6 address only;
# vC down with 10.2.0.1 (and its peer vD down).
test_binary="$1"
shift

if ! command -v unshare >/dev/null 2>&1 || ! unshare -rn true 2>/dev/null; then
    ORVELAN_NETNS_UNAVAILABLE="unshare -rn is not permitted here (no user namespaces)" exec "$test_binary" "$@"
fi
if ! command -v ip >/dev/null 2>&1; then
    ORVELAN_NETNS_UNAVAILABLE="the ip command (iproute2) is missing" exec "$test_binary" "$@"
fi

exec unshare -rn sh -ec '
    ip link set lo up
    ip link add vA type veth peer name vB
    ip link add vC type veth peer name vD
    ip addr add 10.1.0.1/24 dev vA
    ip addr add 10.1.0.2/24 dev vA
    ip -6 addr add fd00:5::2/64 dev vB nodad
    ip addr add 10.2.0.1/24 dev vC
    ip link set vA up
    ip link set vB up
    ORVELAN_NETNS=1 exec "$@"
' sh "$test_binary" "$@"
