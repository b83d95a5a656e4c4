#!/usr/bin/env bash
# The checks beyond the main suite (scripts/test.sh): the Windows cross builds with their static
# checks (label windows-static) and the Wine suite (label wine), the packages and their
# documentation (label package), and the fuzz smoke. The Windows checks skip when MinGW-w64 or Wine
# is missing, unless QUILLON_REQUIRE_WINDOWS=1; the fuzz smoke is left out without clang's
# libFuzzer runtime, unless CI is set.
set -euo pipefail
# Tests run side by side, one per core (QUILLON_TEST_JOBS to choose); the Wine suite runs alone.
jobs="${QUILLON_TEST_JOBS:-$(nproc)}"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    for preset in mingw32 mingw64; do
        echo "== $preset"
        cmake --preset "$preset"
        cmake --build --preset "$preset"
    done
fi

# The default build drives these checks (it is up to date after scripts/test.sh).
echo "== default: windows-static, wine, package"
cmake --preset default
cmake --build --preset default
ctest --preset default -j "$jobs" -L 'windows-static|wine|package'

if command -v clang++ >/dev/null && [ -n "$(find /usr/lib/llvm-*/lib/clang -name 'libclang_rt.fuzzer*.a' 2>/dev/null | head -1)" ]; then
    echo "== fuzz smoke"
    bash scripts/fuzz-smoke.sh
elif [ -n "${CI:-}" ]; then
    echo "fuzz smoke: clang's libFuzzer runtime is missing" >&2
    exit 1
fi
