#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, ASan, UBSan), replays every saved
# regression input, then runs each target for a fixed number of inputs from a fixed seed, so that
# two runs on the same sources try the same inputs: a failure here is one of the change under test,
# never luck. Any crash, leak, sanitizer report or broken promise fails the script. Finding new
# faults is the work of long campaigns (fuzz/README.md).
#
#   FUZZ_RUNS      inputs per target (default: 12000 per listing target, 4000 per rename or boundary target)
#   FUZZ_SEED      libFuzzer's random seed (default 1)
#   FUZZ_SECONDS   fuzz for this many seconds per target instead, from a random seed
#   FUZZ_TARGETS   targets to run (default: all six)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seed="${FUZZ_SEED:-1}"
targets="${FUZZ_TARGETS:-lha_listing zip_listing lha_rename zip_rename lha_boundary zip_boundary}"
build="$root/build/fuzz"
work="$(mktemp -d /tmp/quillon-fuzz-smoke.XXXXXX)"
trap 'rm -rf "$work"' EXIT

cmake --preset fuzz -S "$root" >/dev/null
cmake --build "$build" >/dev/null

corpus="$root/../shared/corpus"
"$build/bin/fuzz_seed_maker" "$work/seeds" "$corpus"

for target in $targets; do
    format="${target%%_*}"
    fuzzer="$build/bin/${target}_fuzzer"
    regressions="$root/fuzz/regressions/$target"
    if compgen -G "$regressions/*" >/dev/null; then
        echo "== $target: replaying $(ls "$regressions" | wc -l) regression inputs"
        "$fuzzer" "$regressions"/* >"$work/$target-replay.log" 2>&1 || {
            tail -40 "$work/$target-replay.log"
            exit 1
        }
    fi
    if [ -n "${FUZZ_SECONDS:-}" ]; then
        budget=(-max_total_time="$FUZZ_SECONDS")
        echo "== $target: fuzzing for ${FUZZ_SECONDS}s"
    else
        case "$target" in
        *_listing) runs="${FUZZ_RUNS:-12000}" ;;
        *) runs="${FUZZ_RUNS:-4000}" ;;
        esac
        budget=(-runs="$runs" -seed="$seed")
        echo "== $target: $runs inputs from seed $seed"
    fi
    mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
    if ! "$fuzzer" "${budget[@]}" -max_len=32768 -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
        -dict="$root/fuzz/$format.dict" -artifact_prefix="$work/artifacts/$target/" \
        "$work/corpus/$target" "$work/seeds/$target" >"$work/$target.log" 2>&1; then
        tail -60 "$work/$target.log"
        for artifact in "$work/artifacts/$target"/*; do
            [ -e "$artifact" ] && echo "crash input (base64): $(base64 -w0 "$artifact")"
        done
        exit 1
    fi
    grep -E "^stat::number_of_executed_units|^Done" "$work/$target.log" || true
done
echo "fuzz smoke: all targets passed"
