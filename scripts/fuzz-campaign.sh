#!/usr/bin/env bash
# A long fuzz campaign: each target for FUZZ_SECONDS (default 1800), FUZZ_PARALLEL targets at a
# time (default 2), one worker each in fork mode, so that a crash is saved and fuzzing goes on.
# Corpora, crash inputs and logs stay in FUZZ_WORK (default /tmp/quillon-fuzz-campaign) and are
# reused by the next campaign. fuzz/README.md says how to read the results.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-1800}"
parallel="${FUZZ_PARALLEL:-2}"
targets="${FUZZ_TARGETS:-lha_listing zip_listing lha_rename zip_rename lha_boundary zip_boundary}"
work="${FUZZ_WORK:-/tmp/quillon-fuzz-campaign}"
build="$root/build/fuzz"

cmake --preset fuzz -S "$root" >/dev/null && cmake --build "$build" >/dev/null || exit 1
mkdir -p "$work"
[ -d "$work/seeds" ] || "$build/bin/fuzz_seed_maker" "$work/seeds" "$root/../shared/corpus"

run_target() {
    local target="$1" format="${1%%_*}"
    mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
    "$build/bin/${target}_fuzzer" -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
        -max_total_time="$seconds" -max_len=32768 -timeout=25 -rss_limit_mb=2048 \
        -dict="$root/fuzz/$format.dict" -artifact_prefix="$work/artifacts/$target/" \
        "$work/corpus/$target" "$work/seeds/$target" >"$work/$target.log" 2>&1
    echo "$target finished: $(grep -E '^#[0-9]+:' "$work/$target.log" | tail -1)"
}

running=0
for target in $targets; do
    run_target "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait
