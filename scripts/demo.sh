#!/usr/bin/env bash
# Builds quillon and its plug-ins, writes two small sample archives, lists them, renames entries in
# them and lists them again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

cmake --preset default
cmake --build --preset default

quillon="$root/build/default/bin/quillon"
samples="$(mktemp -d)"
trap 'rm -rf "$samples"' EXIT
python3 scripts/make_sample_archives.py "$samples" >/dev/null

run() {
    echo
    echo "\$ quillon $*"
    "$quillon" "$@"
}

status=0
run plugins || status=$?
run list "$samples/sample.lzh" || status=$?
run list "$samples/sample.zip" || status=$?
run list --json "$samples/sample.zip" || status=$?

names="$samples/names.tsv"
printf '3\tこんにちは.txt\n1\tdocs/README.TXT\n' >"$names"
run rename --dry-run --reorder --map "$names" "$samples/sample.lzh" || status=$?
run rename --reorder --map "$names" "$samples/sample.lzh" || status=$?
run list "$samples/sample.lzh" || status=$?
run rename --json --backup remove --sed 's/\.txt$/.text/' "$samples/sample.zip" || status=$?
run list "$samples/sample.zip" || status=$?
exit "$status"
