#!/usr/bin/env bash
# Builds quillon and its two plug-ins (preset "demo", without the tests, in build/demo), writes two
# small sample archives, lists them, renames entries in them and lists them again. The build is
# quiet unless it fails; then its log is shown.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

log="$(mktemp)"
samples="$(mktemp -d)"
trap 'rm -rf "$log" "$samples"' EXIT

start=$SECONDS
printf 'Building quillon and its plug-ins in build/demo ... '
if ! { cmake --preset demo && cmake --build --preset demo; } >"$log" 2>&1; then
    echo "failed:"
    cat "$log"
    exit 1
fi
echo "done ($((SECONDS - start)) s)"

quillon="$root/build/demo/bin/quillon"
python3 scripts/make_sample_archives.py "$samples" >/dev/null
cd "$samples" # the archives by their short names in what quillon prints

run() { # shows the command as one would type it, then runs it
    local shown= argument
    for argument in "$@"; do
        if [[ $argument =~ [^A-Za-z0-9_./=:-] ]]; then
            shown+=" '${argument//\'/\'\\\'\'}'"
        else
            shown+=" $argument"
        fi
    done
    echo
    echo "\$ quillon$shown"
    "$quillon" "$@"
}

status=0
run plugins || status=$?
run list sample.lzh || status=$?
run list --json sample.zip || status=$?

printf '3\tこんにちは.txt\n1\tdocs/README.TXT\n' >names.tsv
run rename --dry-run --reorder --map names.tsv sample.lzh || status=$?
run rename --reorder --map names.tsv sample.lzh || status=$?
run list sample.lzh || status=$?
run rename --sed 's/\([^/]*\)\.txt$/\1.text/' --backup remove sample.zip || status=$?
run list sample.zip || status=$?
echo
if [ "$status" -eq 0 ]; then
    echo "Done: quillon is in build/demo/bin (man -l docs/quillon.1 describes it)."
fi
exit "$status"
