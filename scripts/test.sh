#!/usr/bin/env bash
# The main test suite: configures, builds and tests the default build (every label but the Windows
# checks and the package checks, which scripts/test-extra.sh runs), then the AddressSanitizer build.
set -euo pipefail
# Tests run side by side, one per core (QUILLON_TEST_JOBS to choose); the Wine suite runs alone.
jobs="${QUILLON_TEST_JOBS:-$(nproc)}"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

echo "== default"
cmake --preset default
cmake --build --preset default
ctest --preset default -j "$jobs" -LE 'windows-static|wine|package'

# The asan test preset leaves out the large tests (multi-GiB archives), the Windows and the package
# checks.
echo "== asan"
cmake --preset asan
cmake --build --preset asan
ctest --preset asan -j "$jobs"
