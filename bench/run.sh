#!/usr/bin/env bash
# Builds quillon, the rename driver and the micro-benchmarks, builds the inputs (once) and times
# quillon against its peers. Not part of CI.
#
#   bash bench/run.sh                 everything, 5 rounds
#   ROUNDS=3 ONLY=zip-100k bash bench/run.sh
#   WITH_7ZZ_RN_MANY=1 bash bench/run.sh   also 7zz rn on the 60,000- and 100,000-entry archives (slow)
#
# Needs: zip/unzip (zipnote), 7zip (7zz), ziptool, lhasa, jlha-utils (jlha), gnuplot, python3,
# libbenchmark-dev; about 3 GiB free under BENCH_DATA (default build/bench-data in the repository).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

DATA=${BENCH_DATA:-$PWD/build/bench-data}
ROUNDS=${ROUNDS:-5}
ONLY=${ONLY:-}
OUT=bench/results

for tool in zipnote unzip 7zz ziptool lhasa jlha gnuplot python3 dd cp; do
    command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool is missing (see the header of this script)" >&2; exit 1; }
done

cmake --preset default -DQUILLON_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target quillon Marrisk Tovrin rename_driver quillon_benchmarks

python3 bench/make_inputs.py "$DATA"
mkdir -p "$OUT"
python3 bench/run.py --data "$DATA" --build build/default --rounds "$ROUNDS" --out "$OUT" --only "$ONLY" \
    --command "ROUNDS=$ROUNDS bash bench/run.sh"
gnuplot -e "datafile='$OUT/ratios.dat'; outfile='$OUT/ratios.svg'" bench/ratios.gp
build/default/bin/quillon_benchmarks --benchmark_min_time=0.2 | tee "$OUT/micro.txt"
