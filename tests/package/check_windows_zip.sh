#!/usr/bin/env bash
# Builds the Windows zip from the existing mingw32 and mingw64 builds (scripts/package.sh windows
# --windows-build-root) and checks it: exactly the README and both bitnesses' DLLs and
# quillon.exe, each the build's own bytes, 32-bit images in win32/ and 64-bit ones in win64/.
# Skips (77) when the Windows builds are missing, unless QUILLON_REQUIRE_WINDOWS=1.
#
# Usage: check_windows_zip.sh SOURCE_DIR WINDOWS_BUILD_ROOT
set -euo pipefail

source_dir="$1"
build_root="$2"
binaries="quillon.exe Tovrin.dll Marrisk.dll"
for preset in mingw32 mingw64; do
    for binary in $binaries; do
        if [ ! -f "$build_root/$preset/bin/$binary" ]; then
            echo "$build_root/$preset/bin/$binary is missing: build the presets mingw32 and mingw64" >&2
            [ "${QUILLON_REQUIRE_WINDOWS:-}" = 1 ] && exit 1
            exit 77
        fi
    done
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

zip="$(bash "$source_dir/scripts/package.sh" windows --windows-build-root "$build_root" --out "$scratch/out")"
version="$(sed -n 's/^project(quillon VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
top="quillon-$version-windows"
[ "$(basename "$zip")" = "$top.zip" ] || fail "package name $zip"
unzip -tq "$zip" >/dev/null || fail "unzip -t rejects $zip"

expected="$top/README.txt"
for folder in win32 win64; do
    for binary in $binaries; do
        expected+=$'\n'"$top/$folder/$binary"
    done
done
files="$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)"
[ "$files" = "$(LC_ALL=C sort <<<"$expected")" ] || fail "zip contents:"$'\n'"$files"

unzip -q "$zip" -d "$scratch/x"
for pair in mingw32:win32:"PE32 executable" mingw64:win64:"PE32+ executable"; do
    IFS=: read -r preset folder kind <<<"$pair"
    for binary in $binaries; do
        packed="$scratch/x/$top/$folder/$binary"
        cmp -s "$packed" "$build_root/$preset/bin/$binary" || fail "$folder/$binary differs from the $preset build"
        description="$(file -b "$packed")"
        [[ "$description" == "$kind"* ]] || fail "$folder/$binary: $description"
    done
done

readme="$scratch/x/$top/README.txt"
grep -q $'\r$' "$readme" || fail "README.txt has no Windows line ends"
grep -q "$version" "$readme" && grep -q 'win32' "$readme" && grep -q 'quillon.exe' "$readme" ||
    fail "README.txt lacks the version or the folders"

[ "$failures" -eq 0 ]
