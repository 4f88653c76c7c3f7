#!/bin/sh
# Measures the live output at a receiver (the real dialog and the library driving a real virtual interface, side by
# side with OLA), the library's cost per frame, the loss-free frame rates, uploads, peak memory, start-up, the line's
# pace at its shortest timings against DMX512-A's limit, the CPU a virtual interface takes to relay a host's universes
# against olad's with the frames each delivered and their hand-off at the same receiver (and the floors under any
# node: woken by each datagram, or by its own clock at the line's pace), a session's live output while 6,000 Hellos a
# second come from senders nobody holds, and what the key's protection costs, each
# figure against its baseline in the same run, in rounds that alternate the measured work and its baseline (the relay
# rows with the bench, olad and everything they start on one CPU, so that both sides wake alike). Costs are
# CPU time (the scheduler's count for each process), not wall time. Prints "figure value baseline ratio target verdict
# spread baseline-is" lines (tab-separated), then the same as a table, and plots the gaps between frames at the
# receiver to build/bench/cadence.png (to docs/cadence.png, the one README shows, with BENCH_UPDATE_DOCS=1).
# Runs inside a private network namespace: nothing is sent to this machine's own interfaces. As root it runs olad
# as the user nobody for the OLA rows (olad refuses root); otherwise those rows are skipped and say why.
# Usage: scripts/bench.sh [SECONDS_PER_LIVE_RUN [ROUNDS]]   (70 s and 3 rounds by default, so that the live p99 rests on
# more than 50 gaps above it; 20 3 for a quick run)
# BENCH_PARTS=live,pace (any of live, flood, cost, rates, upload, pace, relays, drop) runs only those parts of the live
# bench and none of the others; BENCH_BUILD=DIR builds and runs in DIR instead of build/bench.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
# shellcheck disable=SC2086
sh "$root/scripts/ensure-packages.sh" $BUILD_PACKAGES gnuplot-nox iproute2 util-linux ola
seconds="${1:-70}"
rounds="${2:-3}"
build="${BENCH_BUILD:-$root/build/bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVELAN_BUILD_TESTS=OFF -DORVELAN_BUILD_BENCH=ON >/dev/null
nice -n 5 cmake --build "$build" --parallel 2 --target bench_live bench_host bench_startup bench_security bench_rdm >/dev/null

out=$(mktemp -d)
chmod 755 "$out"
trap 'rm -rf "$out"' EXIT
# The hosts the bench starts open through the library, which pairs with the interface: its pairings stay in here,
# never in the user's own data directory.
XDG_DATA_HOME="$out/data-home"
export XDG_DATA_HOME
# As root a plain network namespace (so that olad can run as nobody inside it); otherwise a user namespace.
if [ "$(id -u)" -eq 0 ]; then unshare_flags=-n; else unshare_flags=-rn; fi
unshare $unshare_flags sh -ec '
    ip link set lo up
    ip link add vA type veth peer name vB
    ip addr add 10.1.0.1/24 dev vA
    ip addr add 10.1.0.2/24 dev vA
    ip link set vA up
    ip link set vB up
    ip route add 224.0.0.0/4 dev vA
    ORVELAN_NETNS=1 exec "$@"
' sh "$build/bench/bench_live" "$out" "$seconds" "$rounds" >"$out/figures.tsv" 2>"$out/stderr" || { cat "$out/stderr" >&2; exit 1; }
grep '^bench:' "$out/stderr" >&2 || true
if [ -z "${BENCH_PARTS:-}" ]; then
    QT_QPA_PLATFORM=offscreen "$build/bench/bench_startup" >>"$out/figures.tsv"
    unshare $unshare_flags sh -ec 'ip link set lo up; ORVELAN_NETNS=1 exec "$@"' sh "$build/bench/bench_rdm" "$rounds" >>"$out/figures.tsv"
    sh "$root/tests/in-network-namespace.sh" "$build/bench/bench_security" "$out/security.socket" >>"$out/figures.tsv"
fi
cat "$out/figures.tsv"
echo
awk -F'\t' 'BEGIN { printf "| %-43s | %11s | %11s | %7s | %-31s | %-8s | %6s | %-28s |\n", "figure", "value", "baseline", "ratio", "target", "verdict", "spread", "baseline is";
                    printf "|%s|%s|%s|%s|%s|%s|%s|%s|\n", "---------------------------------------------", "-------------", "-------------", "---------", "---------------------------------", "----------", "--------", "------------------------------" }
            { printf "| %-43s | %11s | %11s | %7s | %-31s | %-8s | %6s | %-28s |\n", $1, $2, $3, $4, $5, $6, ($7 == "" ? "-" : $7), ($8 == "" ? "-" : $8) }' "$out/figures.tsv"

# A run without the live part has no gaps to plot.
[ -s "$out/gaps-udp.txt" ] || exit 0
# A run leaves the tracked plot alone unless asked to update it.
plot="$build/cadence.png"
[ "${BENCH_UPDATE_DOCS:-0}" = 1 ] && plot="$root/docs/cadence.png"
gnuplot <<PLOT
set terminal pngcairo size 900,420 font "DejaVu Sans,10"
set output "$plot"
set title "Live output at an Art-Net receiver: gaps between frames (kernel receive times, ${rounds} x ${seconds} s)"
set xlabel "gap between frames (ms)"
set ylabel "frames"
set style fill solid 0.5 border -1
set boxwidth 0.2
bin(x) = 0.2 * floor(x / 0.2)
set xrange [0:50]
plot "$out/gaps-bare.txt" using (bin(\$1)):(1.0) smooth frequency with boxes title "bare 40 ms timer sending ArtDmx itself", \
     "$out/gaps-usb.txt" using (bin(\$1) + 0.066):(1.0) smooth frequency with boxes title "dialog, USB side, virtual interface", \
     "$out/gaps-udp.txt" using (bin(\$1) + 0.133):(1.0) smooth frequency with boxes title "dialog, Ethernet side, virtual interface"
PLOT
echo "plot: $plot"
