#!/usr/bin/env bash
# Configures, builds and tests the default build, then the AddressSanitizer build.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# The Windows cross builds first, when MinGW-w64 is installed: the default build's tests labelled
# windows-static and wine check them (and skip when they are absent).
if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    for preset in mingw32 mingw64; do
        echo "== $preset"
        cmake --preset "$preset"
        cmake --build --preset "$preset"
    done
fi

# The asan test preset leaves out the large tests (multi-GiB archives) and the Windows checks.
for preset in default asan; do
    echo "== $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

# The fuzz targets for a short while each (clang and its libFuzzer runtime needed).
if command -v clang++ >/dev/null && [ -n "$(find /usr/lib/llvm-*/lib/clang -name 'libclang_rt.fuzzer*.a' 2>/dev/null | head -1)" ]; then
    echo "== fuzz smoke"
    bash scripts/fuzz-smoke.sh
elif [ -n "${CI:-}" ]; then
    echo "fuzz smoke: clang's libFuzzer runtime is missing" >&2
    exit 1
fi
