#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, ASan, UBSan), replays every saved
# regression input, then runs each target for a short while on its seeds. Any crash, leak,
# sanitizer report or broken promise fails the script. For a long campaign see fuzz/README.md.
#
#   FUZZ_SECONDS   seconds per target (default 45)
#   FUZZ_TARGETS   targets to run (default: all four)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-45}"
targets="${FUZZ_TARGETS:-lha_listing zip_listing lha_rename zip_rename}"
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
    echo "== $target: fuzzing for ${seconds}s"
    mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
    if ! "$fuzzer" -max_total_time="$seconds" -max_len=32768 -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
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
