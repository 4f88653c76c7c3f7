#!/bin/sh
# Builds everything and runs every test three times: a plain build on Qt 5, the same on Qt 6, then one with ASan and
# UBSan (Qt 5); builds and checks the Debian packages (Qt 5); builds the release configuration that run.sh and
# bench.sh use (benchmarks included); runs each fuzz target for a few seconds.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
# shellcheck disable=SC2086
sh "$root/scripts/ensure-packages.sh" $TEST_PACKAGES

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen

run_suite() {
    build="$1"; shift
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
    cmake --build "$build" --parallel "$jobs"
    (cd "$build" && ctest --output-on-failure --timeout 300)
}

echo "== plain build (Qt 5)"
run_suite "$root/build/test" -DORVELAN_QT=5
echo "== plain build on Qt 6"
run_suite "$root/build/test-qt6" -DORVELAN_QT=6
echo "== Debian packages, from the plain build"
sh "$root/scripts/package-check.sh" "$root/build/test"
echo "== release build, as run.sh and bench.sh make it (the optimiser's own warnings are errors too)"
cmake -S "$root" -B "$root/build/release-check" -DCMAKE_BUILD_TYPE=Release -DORVELAN_BUILD_TESTS=OFF -DORVELAN_BUILD_BENCH=ON >/dev/null
cmake --build "$root/build/release-check" --parallel "$jobs" >/dev/null
echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
run_suite "$root/build/sanitize" -DORVELAN_SANITIZE=ON
echo "== libFuzzer targets (clang), a few seconds each"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_BUILD_TYPE=Debug -DORVELAN_FUZZ=ON \
    -DORVELAN_SANITIZE=ON -DORVELAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/fuzz" --parallel "$jobs" --target fuzz_deframer fuzz_datagram fuzz_devicecore fuzz_statefile fuzz_rdm
status=0
(cd "$root/build/fuzz" && ctest --verbose --timeout 300 >"$root/build/fuzz/fuzz.log" 2>&1) || status=$?
grep -E "executions in|tests passed|Failed|FAILED|ERROR|crash" "$root/build/fuzz/fuzz.log" || true
[ "$status" -eq 0 ] || { tail -80 "$root/build/fuzz/fuzz.log"; exit "$status"; }
