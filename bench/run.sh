#!/usr/bin/env bash
# Builds quillon, the rename driver and the micro-benchmarks, builds the inputs (once) and times
# `quillon rename` and `quillon list` against their peers. Not part of CI.
#
#   bash bench/run.sh                 everything, 5 rounds (writes bench/results/ and the README's table)
#   ROUNDS=3 ONLY=zip-100k bash bench/run.sh
#   WITH_7ZZ_RN_MANY=1 bash bench/run.sh   also 7zz rn on the many-entry ZIP archives (slow)
#   SCALE=small ROUNDS=1 bash bench/run.sh a check of the harness on tiny inputs (about 1 MiB, at most
#                                          2,000 entries) under build/bench-data-small; its results go to
#                                          build/bench-data-small/results, never to bench/results or the README
#
# Needs: zip/unzip (zipnote), 7zip (7zz), ziptool, lhasa, jlha-utils (jlha), gnuplot, time, python3,
# libbenchmark-dev; about 3 GiB free under BENCH_DATA (default build/bench-data in the repository).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

SCALE=${SCALE:-full}
case "$SCALE" in
    full) DATA=${BENCH_DATA:-$PWD/build/bench-data}; OUT=bench/results ;;
    small) DATA=${BENCH_DATA:-$PWD/build/bench-data-small}; OUT=$DATA/results ;;
    *) echo "bench/run.sh: SCALE is full or small, not $SCALE" >&2; exit 1 ;;
esac
ROUNDS=${ROUNDS:-5}
ONLY=${ONLY:-}

for tool in zipnote unzip 7zz ziptool lhasa jlha gnuplot python3 dd cp /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool is missing (see the header of this script)" >&2; exit 1; }
done

cmake --preset default -DQUILLON_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target quillon Marrisk Tovrin rename_driver quillon_benchmarks

python3 bench/make_inputs.py --scale "$SCALE" "$DATA"
mkdir -p "$OUT"
python3 bench/run.py --data "$DATA" --build build/default --rounds "$ROUNDS" --out "$OUT" --only "$ONLY" \
    --scale "$SCALE" --command "${WITH_7ZZ_RN_MANY:+WITH_7ZZ_RN_MANY=$WITH_7ZZ_RN_MANY }$([ "$SCALE" = full ] || echo "SCALE=$SCALE ")ROUNDS=$ROUNDS bash bench/run.sh"
gnuplot -e "datafile='$OUT/ratios.dat'; outfile='$OUT/ratios.svg'" bench/ratios.gp
if [ "$SCALE" = full ]; then
    build/default/bin/quillon_benchmarks --benchmark_min_time=0.2 | tee "$OUT/micro.txt"
fi
