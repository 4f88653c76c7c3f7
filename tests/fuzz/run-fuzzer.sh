#!/bin/sh
# Runs one fuzz target for a while on a copy of its corpus; fails on a crash, a leak or a sanitizer report.
# Usage: run-fuzzer.sh FUZZER CORPUS_DIR SECONDS [MERGE_INTO]
set -eu
fuzzer="$1"; corpus="$2"; seconds="$3"; merge_into="${4:-}"
# Full stacks on allocation, so that leak suppressions can match frames inside Qt (built without frame pointers).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$(dirname "$0")/../lsan.supp:print_suppressions=0}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
cp -R "$corpus"/. "$work/corpus/" 2>/dev/null || true
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -max_len="${FUZZ_MAX_LEN:-4096}" \
    -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1 || { tail -60 "$work/log"; exit 1; }
runs=$(grep -E "^stat::number_of_executed_units" "$work/log" | awk '{print $2}')
echo "$(basename "$fuzzer"): $runs executions in ${seconds}s, no crash, no leak"
if [ -n "$merge_into" ]; then
    "$fuzzer" -merge=1 "$merge_into" "$work/corpus" >/dev/null 2>&1
fi
