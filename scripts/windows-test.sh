#!/usr/bin/env bash
# Builds the Windows plug-ins and quillon.exe for 32 and 64 bits, then runs only the Windows checks:
# the static checks of the images (label windows-static) and the Wine suite (label wine).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

for preset in mingw32 mingw64 default; do
    echo "== $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
done
QUILLON_REQUIRE_WINDOWS="${QUILLON_REQUIRE_WINDOWS:-1}" ctest --preset default -L 'windows-static|wine'
