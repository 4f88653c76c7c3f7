#!/bin/sh
# Measures live output, fader latency, cost per frame, idle CPU, uploads, start-up, memory and what the key's
# protection costs (offline guessing, opening, sealing a live frame), each figure against a
# baseline measured in the same run. Prints "figure value baseline ratio target verdict" lines (tab-separated), then
# the same as a table, and plots the live output's inter-frame gaps to docs/cadence.png.
# Runs inside a private network namespace: nothing is sent to this machine's own interfaces.
# Usage: scripts/bench.sh [SECONDS_PER_CADENCE_RUN]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
# shellcheck disable=SC2086
sh "$root/scripts/ensure-packages.sh" $BUILD_PACKAGES gnuplot-nox iproute2 util-linux
seconds="${1:-10}"
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVELAN_BUILD_TESTS=OFF -DORVELAN_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" --target bench_live bench_startup bench_security >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
sh "$root/tests/in-network-namespace.sh" "$build/bench/bench_live" "$out" "$seconds" >"$out/figures.tsv" 2>"$out/stderr"
QT_QPA_PLATFORM=offscreen "$build/bench/bench_startup" >>"$out/figures.tsv"
sh "$root/tests/in-network-namespace.sh" "$build/bench/bench_security" "$out/security.socket" >>"$out/figures.tsv"
cat "$out/figures.tsv"
echo
awk -F'\t' 'BEGIN { printf "| %-44s | %12s | %12s | %7s | %-18s | %-7s |\n", "figure", "value", "baseline", "ratio", "target", "verdict";
                    printf "|%s|%s|%s|%s|%s|%s|\n", "----------------------------------------------", "--------------", "--------------", "---------", "--------------------", "---------" }
            { printf "| %-44s | %12s | %12s | %7s | %-18s | %-7s |\n", $1, $2, $3, $4, $5, $6 }' "$out/figures.tsv"

gnuplot <<PLOT
set terminal pngcairo size 900,420 font "DejaVu Sans,10"
set output "$root/docs/cadence.png"
set title "Live output: gaps between frames arriving at the interface (${seconds} s per link)"
set xlabel "gap between frames (ms)"
set ylabel "frames"
set style fill solid 0.6 border -1
set boxwidth 0.25
bin(x) = 0.25 * floor(x / 0.25)
set xrange [20:60]
plot "$out/gaps-usb.txt" using (bin(\$1)):(1.0) smooth frequency with boxes title "USB side (local socket)", \
     "$out/gaps-udp.txt" using (bin(\$1) + 0.125):(1.0) smooth frequency with boxes title "Ethernet side (UDP)"
PLOT
echo "plot: docs/cadence.png"
