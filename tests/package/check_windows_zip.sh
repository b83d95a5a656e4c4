#!/usr/bin/env bash
# Builds the Windows zip from the existing mingw32 and mingw64 builds (scripts/package.sh windows
# --windows-build-root) and checks it: exactly the README and both bitnesses' DLLs and
# quillon.exe, each the build's own bytes stripped of their symbols (and passing the static checks
# of the builds), 32-bit images in win32/ and 64-bit ones in win64/.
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
        bash "$source_dir/scripts/strip-windows-image.sh" "$build_root/$preset/bin/$binary" "$scratch/stripped"
        cmp -s "$packed" "$scratch/stripped" || fail "$folder/$binary is not the $preset build, stripped"
        description="$(file -b "$packed")"
        [[ "$description" == "$kind"* ]] || fail "$folder/$binary: $description"
    done
done

# The stripped images pass the same static checks as the builds.
mkdir -p "$scratch/images/mingw32" "$scratch/images/mingw64"
ln -s "$scratch/x/$top/win32" "$scratch/images/mingw32/bin"
ln -s "$scratch/x/$top/win64" "$scratch/images/mingw64/bin"
python3 "$source_dir/tests/windows/check_plugin_images.py" "$scratch/images" >/dev/null ||
    fail "the packed images fail tests/windows/check_plugin_images.py"

# And the 64-bit pair loads under Wine, when it is there.
wine=/usr/lib/wine/wine64
if [ -x "$wine" ]; then
    plugins="$(WINEDEBUG=-all WINEPREFIX="$scratch/wine" "$wine" "$scratch/x/$top/win64/quillon.exe" plugins 2>&1)" ||
        fail "win64/quillon.exe plugins under Wine: $plugins"
    for plugin in Tovrin.dll Marrisk.dll; do
        grep -q "$plugin" <<<"$plugins" || fail "win64/quillon.exe does not load $plugin: $plugins"
    done
fi

readme="$scratch/x/$top/README.txt"
grep -q $'\r$' "$readme" || fail "README.txt has no Windows line ends"
grep -q "$version" "$readme" && grep -q 'win32' "$readme" && grep -q 'quillon.exe' "$readme" ||
    fail "README.txt lacks the version or the folders"

[ "$failures" -eq 0 ]
