#!/bin/sh
# Runs every fuzz target longer (default 300 s each) and keeps the new inputs it finds in the repository's corpus.
# Usage: scripts/fuzz.sh [SECONDS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
# shellcheck disable=SC2086
sh "$root/scripts/ensure-packages.sh" $TEST_PACKAGES
seconds="${1:-300}"
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DORVELAN_FUZZ=ON -DORVELAN_SANITIZE=ON \
    -DORVELAN_BUILD_TESTS=OFF >/dev/null
for target in fuzz_deframer fuzz_datagram fuzz_devicecore fuzz_statefile; do
    cmake --build "$build" --target "$target" >/dev/null
    sh "$root/tests/fuzz/run-fuzzer.sh" "$build/tests/fuzz/$target" "$root/tests/fuzz/corpus/$target" "$seconds" \
        "$root/tests/fuzz/corpus/$target"
done
