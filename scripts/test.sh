#!/usr/bin/env bash
# Configures, builds and tests the default build, then the AddressSanitizer build.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# The large tests (multi-GiB archives) run once, in the optimised build.
for preset in default asan; do
    echo "== $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    if [ "$preset" = asan ]; then
        ctest --preset "$preset" -LE large
    else
        ctest --preset "$preset"
    fi
done
