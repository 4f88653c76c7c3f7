#!/usr/bin/env bash
# Measures the virtual interface's DMX line at a receiver of its own (another network namespace, tshark's kernel time
# stamps): frames a second and gaps of each universe's ArtDmx, with no host, with a host at 25 and at 40 frames a
# second, and with the machine's CPUs kept busy meanwhile; one table row per scenario and universe, with a verdict.
# Usage: scripts/pace-at-receiver.sh [--seconds N] [--build DIR] [--out DIR] [idle] [host25] [host40] [stress]
#   --seconds N  the measured stretch of each scenario (60)
#   --build DIR  the build with orvelan-virtual-interface, orvelan and (for host40) bench_host (PACE_BUILD, else
#                build/test); host40 needs bench_host from a build configured with -DORVELAN_BUILD_BENCH=ON, this one
#                or scripts/bench.sh's (build/bench)
#   --out DIR    where each scenario's capture and logs stay (build/pace)
#   --user-namespace  a user namespace even as root: the line's thread at an ordinary priority, as for a user
#   idle         the interface alone: its line repeats its output
#   host25       `orvelan set --for` streams universe 1 at 25 frames a second over Ethernet
#   host40       bench_host streams universe 1 through the library at 40 frames a second over Ethernet
#   stress       idle and host25 again while `stress-ng --cpu 2` keeps both cores busy
#   (no scenario: all four)
#   --self-check runs the arithmetic on made-up arrival times whose figures are known, and nothing else
# Everything runs in a private network namespace: the interface (10.1.0.1 on vA) sends Art-Net to 10.1.0.100, the
# far end of a veth pair in a second namespace, where tshark captures and a socket takes the datagrams. As root the
# namespaces are plain ones, so the line's thread gets its real-time priority; otherwise a user namespace, where it
# runs at an ordinary priority (the table's header says which).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
script="$root/scripts/$(basename "$0")"

# The factory timings: period 25 ms, so 40 frames a second.
period_ms=25
target_fps=40.0
fps_tolerance=0.1
longest_gap_allowed_ms=$((2 * period_ms))

interface_address=10.1.0.1
receiver_address=10.1.0.100
# The capture begins this long before the measured stretch, and the host this long before it too: its session is
# open and its stream steady by then.
lead_seconds=3
host_start_after_capture=1

# The arithmetic: arrival times (epoch seconds, port-address) in, one row per universe out.
analyse() {
    python3 - "$@" <<'PYTHON'
import math
import sys


def figures(times, period_ms):
    """Frames, rates, gaps of one universe's arrival times (seconds, in order)."""
    n = len(times)
    if n < 3:
        return None
    # The rate from the least-squares slope of arrival time against frame number: the jitter of the two end frames
    # does not move it as it moves count / duration.
    mean_k = (n - 1) / 2
    mean_t = sum(times) / n
    sxx = sum((k - mean_k) ** 2 for k in range(n))
    sxt = sum((k - mean_k) * (t - mean_t) for k, t in enumerate(times))
    slope = sxt / sxx
    gaps = sorted(b - a for a, b in zip(times, times[1:]))
    period = period_ms / 1000
    p99 = gaps[max(0, math.ceil(0.99 * len(gaps)) - 1)]  # nearest rank
    return {
        "frames": n,
        "fit_fps": 1 / slope,
        "count_fps": (n - 1) / (times[-1] - times[0]),
        "longest_ms": gaps[-1] * 1000,
        "above_1_5": sum(1 for g in gaps if g > 1.5 * period),
        "above_2": sum(1 for g in gaps if g > 2 * period),
        "p99_ms": p99 * 1000,
    }


def verdict(f, target, tolerance, longest_allowed_ms):
    misses = []
    if abs(f["fit_fps"] - target) > tolerance:
        misses.append("rate")
    if f["longest_ms"] > longest_allowed_ms:
        misses.append("gap")
    return "met" if not misses else "missed (" + ", ".join(misses) + ")"


def row(scenario, universe, f, target, tolerance, longest_allowed_ms):
    if f is None:
        return f"| {scenario} | {universe} | no frames | - | - | - | - | - | - | missed |"
    return (f"| {scenario} | {universe} | {f['frames']} | {f['fit_fps']:.3f} | {f['count_fps']:.3f} | "
            f"{f['longest_ms']:.1f} | {f['above_1_5']} | {f['above_2']} | {f['p99_ms']:.1f} | "
            f"{verdict(f, target, tolerance, longest_allowed_ms)} |")


def self_check():
    # 2,401 frames 25 ms apart, all from the 1,000th on 35 ms late (one gap of 60 ms) and the 2,000th 20 ms later
    # still (a gap of 45 ms, then one of 5): one gap above two periods, two above 1.5.
    times = [k * 0.025 + (0.035 if k >= 1000 else 0) + (0.020 if k == 2000 else 0) for k in range(2401)]
    f = figures(times, 25)
    expected = {"frames": 2401, "above_1_5": 2, "above_2": 1}
    failures = [f"{key} {f[key]} != {value}" for key, value in expected.items() if f[key] != value]
    if abs(f["longest_ms"] - 60.0) > 1e-6 or abs(f["p99_ms"] - 25.0) > 1e-6:
        failures.append(f"longest {f['longest_ms']} p99 {f['p99_ms']}")
    if abs(f["count_fps"] - 2400 / 60.035) > 1e-9 or abs(f["fit_fps"] - 40.0) > 0.05:
        failures.append(f"rates {f['count_fps']} {f['fit_fps']}")
    if verdict(f, 40.0, 0.1, 50) != "missed (gap)":
        failures.append("verdict " + verdict(f, 40.0, 0.1, 50))
    # A line at 39.8 a second with no long gap misses on its rate alone; the fit finds the slope exactly.
    slow = [k / 39.8 for k in range(2389)]
    g = figures(slow, 25)
    if abs(g["fit_fps"] - 39.8) > 1e-9 or verdict(g, 40.0, 0.1, 50) != "missed (rate)":
        failures.append(f"slow {g['fit_fps']} {verdict(g, 40.0, 0.1, 50)}")
    # p99 by nearest rank: of 100 gaps, the 99th smallest.
    ramp = [sum(0.020 + k * 0.0001 for k in range(j)) for j in range(101)]
    if abs(figures(ramp, 25)["p99_ms"] - (20.0 + 98 * 0.1)) > 1e-6:
        failures.append(f"p99 of the ramp {figures(ramp, 25)['p99_ms']}")
    for failure in failures:
        print("self-check: " + failure, file=sys.stderr)
    print("self-check: " + ("failed" if failures else "passed"))
    return 1 if failures else 0


def main(argv):
    if argv[1] == "self-check":
        return self_check()
    if argv[1] == "header":
        print("| scenario | universe | frames | frames/s (fit) | frames/s (count) | longest gap ms "
              "| gaps > 1.5 periods | gaps > 2 periods | p99 gap ms | verdict |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        return 0
    # row SCENARIO CAPTURE FROM UNTIL PERIOD_MS TARGET TOLERANCE LONGEST_ALLOWED_MS
    scenario, capture, start, end = argv[2], argv[3], float(argv[4]), float(argv[5])
    period_ms, target, tolerance, longest_allowed = float(argv[6]), float(argv[7]), float(argv[8]), float(argv[9])
    arrivals = {}
    with open(capture) as lines:
        for line in lines:
            fields = line.split("\t")
            if len(fields) < 2 or not fields[1].strip():
                continue  # not an ArtDmx
            at = float(fields[0])
            if start <= at <= end:
                arrivals.setdefault(int(fields[1]), []).append(at)
    for universe in sorted(arrivals) or [0]:
        times = sorted(arrivals.get(universe, []))
        print(row(scenario, universe + 1, figures(times, period_ms), target, tolerance, longest_allowed))
    return 0


sys.exit(main(sys.argv))
PYTHON
}

seconds=60
build="${PACE_BUILD:-$root/build/test}"
out="$root/build/pace"
user_namespace=no
scenarios=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --user-namespace) user_namespace=yes; shift ;;
        --self-check) analyse self-check; exit $? ;;
        idle|host25|host40|stress) scenarios+=("$1"); shift ;;
        -h|--help) sed -n '2,/^set -euo/p' "$script" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "pace-at-receiver: unknown argument: $1 (see --help)" >&2; exit 2 ;;
    esac
done
[ ${#scenarios[@]} -gt 0 ] || scenarios=(idle host25 host40 stress)
case "$seconds" in ''|*[!0-9]*) echo "pace-at-receiver: --seconds takes a whole number" >&2; exit 2 ;; esac
if [ "$seconds" -lt 5 ] || [ "$seconds" -gt 3600 ]; then
    echo "pace-at-receiver: --seconds must be 5 to 3600" >&2
    exit 2
fi
build=$(cd "$build" && pwd)
virtual_interface="$build/virtual-interface/orvelan-virtual-interface"
orvelan="$build/cli/orvelan"
# host40's host is only a client over UDP: scripts/bench.sh's build serves when this one has no benchmarks.
bench_host="$build/bench/bench_host"
[ -x "$bench_host" ] || [ ! -x "$root/build/bench/bench/bench_host" ] || bench_host="$root/build/bench/bench/bench_host"

# Outside the namespace: check what is needed, then run this script again inside one of its own.
if [ -z "${PACE_IN_NAMESPACE:-}" ]; then
    . "$root/scripts/packages.sh"
    # shellcheck disable=SC2086
    sh "$root/scripts/ensure-packages.sh" $PACE_PACKAGES
    for program in tshark python3 ip unshare nsenter timeout; do
        command -v "$program" >/dev/null || { echo "pace-at-receiver: $program is missing" >&2; exit 1; }
    done
    for program in "$virtual_interface" "$orvelan"; do
        [ -x "$program" ] || { echo "pace-at-receiver: $program is not built (cmake --build $build --target orvelan-virtual-interface orvelan)" >&2; exit 1; }
    done
    if [ "$(id -u)" -eq 0 ] && [ "$user_namespace" = no ]; then unshare_flags=-n; else unshare_flags=-rn; fi
    mkdir -p "$out"
    PACE_IN_NAMESPACE=1 exec unshare "$unshare_flags" "$script" --seconds "$seconds" --build "$build" --out "$(cd "$out" && pwd)" "${scenarios[@]}"
fi

scratch=$(mktemp -d)
pids=()
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# The receiver's machine: a second namespace, held by a process that lives no longer than the whole run.
ip link set lo up
ip link add vA type veth peer name vB
ip addr add "$interface_address/24" dev vA
ip link set vA up
unshare -n sleep $((6 * (seconds + 60))) &
remote=$!
pids+=("$remote")
for _ in $(seq 50); do
    [ "$(readlink "/proc/$remote/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.1
done
ip link set vB netns "$remote"
nsenter -t "$remote" -n sh -ec "ip link set lo up; ip addr add $receiver_address/24 dev vB; ip link set vB up"

# Every program below keeps its files in the scratch folder, never in the user's own.
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_STATE_HOME="$scratch/state"
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

priorities=()
host40_available=yes
if [ ! -x "$bench_host" ]; then
    host40_available="bench_host is neither in $build/bench nor in build/bench/bench (configure a build with -DORVELAN_BUILD_BENCH=ON and build bench_host)"
fi

now() { date +%s.%N; }

# Waits (at most tenths tenths of a second) until the file holds the text; false when it never does.
wait_for_text() {
    local file="$1" text="$2" tenths="$3"
    for _ in $(seq "$tenths"); do
        grep -q -- "$text" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# Runs one scenario: HOST is none, set25 or frames40; STRESS is yes or no. Prints its table rows.
run_scenario() {
    local name="$1" host="$2" stress="$3"
    local dir="$out/$name"
    rm -rf "$dir"
    mkdir -p "$dir"
    local started=()
    if [ "$stress" = yes ]; then
        stress-ng --cpu 2 --timeout "$((seconds + lead_seconds + 40))s" >"$dir/stress.log" 2>&1 &
        started+=($!)
    fi
    "$virtual_interface" --state "$dir/interface.state" --listen "$interface_address" --artnet "$receiver_address" \
        --no-usb >"$dir/interface.log" 2>&1 &
    local interface=$!
    started+=("$interface")
    pids+=("${started[@]}")
    if ! wait_for_text "$dir/interface.log" " ready" 200; then
        echo "pace-at-receiver: $name: the virtual interface did not start (see $dir/interface.log)" >&2
        kill "${started[@]}" 2>/dev/null || true
        return 1
    fi
    if grep -q "real-time priority" "$dir/interface.log" && ! grep -qi "no real-time\|give the process" "$dir/interface.log"; then
        priorities+=("$name: real-time")
    else
        priorities+=("$name: ordinary")
    fi
    local capture_seconds=$((seconds + lead_seconds + 3))
    # The receiver: a socket that takes the datagrams (so that none is refused), and tshark beside it.
    nsenter -t "$remote" -n timeout "$((capture_seconds + 30))" python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 6454))
s.settimeout(0.5)
deadline = time.monotonic() + float(sys.argv[2])
while time.monotonic() < deadline:
    try:
        s.recv(2048)
    except socket.timeout:
        pass
' "$receiver_address" "$((capture_seconds + 20))" &
    started+=($!)
    nsenter -t "$remote" -n timeout "$((capture_seconds + 30))" tshark -i vB -f "udp dst port 6454" -a "duration:$capture_seconds" \
        -T fields -e frame.time_epoch -e artnet.output.universe >"$dir/capture.tsv" 2>"$dir/tshark.log" &
    local tshark=$!
    started+=("$tshark")
    pids+=("${started[@]}")
    if ! wait_for_text "$dir/tshark.log" "Capturing on" 300; then
        echo "pace-at-receiver: $name: tshark did not begin to capture (see $dir/tshark.log)" >&2
        kill "${started[@]}" 2>/dev/null || true
        return 1
    fi
    local capture_began from until
    capture_began=$(now)
    sleep "$host_start_after_capture"
    case "$host" in
        set25)
            timeout "$((seconds + lead_seconds + 30))" "$orvelan" set --ethernet "$interface_address" \
                --for "$((seconds + lead_seconds + 1))" 1=200 >"$dir/host.log" 2>&1 &
            started+=($!) ;;
        frames40)
            timeout "$((seconds + lead_seconds + 30))" "$bench_host" frames devkit-udp 40 "$((seconds + lead_seconds + 1))" \
                >"$dir/host.log" 2>&1 &
            started+=($!) ;;
    esac
    pids+=("${started[@]}")
    from=$(python3 -c "print(f'{$capture_began + $lead_seconds:.6f}')")
    until=$(python3 -c "print(f'{$from + $seconds:.6f}')")
    wait "$tshark" || true
    echo "$from $until" >"$dir/window"
    if [ "$host" != none ]; then
        # The log's moments are whole seconds: a host later than this began after the measured stretch did.
        local live
        live=$(grep -m1 "output: live from the host" "$dir/interface.log" | cut -d' ' -f1)
        if [ -z "$live" ]; then
            echo "pace-at-receiver: $name: the host never drove the line (see $dir/host.log); its row is the line alone" >&2
        elif [ "$(date -d "$live" +%s)" -gt "${from%.*}" ]; then
            echo "pace-at-receiver: $name: the host began to drive the line at $live, after the measured stretch began" >&2
        fi
    fi
    if [ "$host" != none ] && grep -qi "error\|fail\|refused" "$dir/host.log"; then
        echo "pace-at-receiver: $name: the host reported a failure (see $dir/host.log):" >&2
        head -3 "$dir/host.log" >&2
    fi
    kill "${started[@]}" 2>/dev/null || true
    for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
    analyse row "$name" "$dir/capture.tsv" "$from" "$until" "$period_ms" "$target_fps" "$fps_tolerance" \
        "$longest_gap_allowed_ms" | tee "$dir/rows.md"
}

echo "pace-at-receiver: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)," \
     "${seconds} s a scenario; period $period_ms ms; target $target_fps +- $fps_tolerance frames/s and longest gap <= $longest_gap_allowed_ms ms"
analyse header
status=0
for scenario in "${scenarios[@]}"; do
    case "$scenario" in
        idle) run_scenario idle none no || status=1 ;;
        host25) run_scenario host25 set25 no || status=1 ;;
        host40)
            if [ "$host40_available" = yes ]; then
                run_scenario host40 frames40 no || status=1
            else
                echo "pace-at-receiver: host40 SKIPPED: $host40_available" >&2
                echo "| host40 | - | skipped: bench_host not built | - | - | - | - | - | - | skipped |"
            fi ;;
        stress)
            if command -v stress-ng >/dev/null; then
                run_scenario stress-idle none yes || status=1
                run_scenario stress-host25 set25 yes || status=1
            else
                echo "pace-at-receiver: stress SKIPPED: stress-ng is not installed" >&2
                echo "| stress | - | skipped: no stress-ng | - | - | - | - | - | - | skipped |"
            fi ;;
    esac
done
echo "pace-at-receiver: the line's thread: ${priorities[*]}; load average now $(cut -d' ' -f1-3 /proc/loadavg); captures in $out"
exit $status
