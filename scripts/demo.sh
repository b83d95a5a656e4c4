#!/usr/bin/env bash
# Builds quillon and its plug-ins, writes two small sample archives and lists them.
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
exit "$status"
