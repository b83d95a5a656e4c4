#!/usr/bin/env bash
# Builds a package of quillon into build/packages/:
#
#   bash scripts/package.sh deb       quillon_<version>_<arch>.deb: an optimised build (preset
#                                     package, in build/package) packaged by cpack under /usr
#   bash scripts/package.sh windows   quillon-<version>-windows.zip: the presets mingw32 and mingw64
#                                     built, their DLLs and quillon.exe in win32/ and win64/
#
# Options: --out DIR writes the package into DIR instead; --build-dir DIR (deb) packages that
# configured and built tree instead of building the preset; --windows-build-root DIR (windows)
# takes the existing builds DIR/mingw32 and DIR/mingw64 instead of building them.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage() {
    echo "usage: bash scripts/package.sh deb|windows [--out DIR] [--build-dir DIR] [--windows-build-root DIR]" >&2
    exit 1
}
[ $# -ge 1 ] || usage
kind="$1"
shift
out="$root/build/packages"
build_dir=
windows_build_root=
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case "$1" in
    --out) out="$(realpath -m "$2")" ;;
    --build-dir) build_dir="$(realpath -m "$2")" ;;
    --windows-build-root) windows_build_root="$(realpath -m "$2")" ;;
    *) usage ;;
    esac
    shift 2
done

need() { # command, Debian package
    if ! command -v "$1" >/dev/null; then
        echo "package.sh: $1 is missing (sudo apt-get install $2)" >&2
        exit 1
    fi
}

# Runs cpack on a configured tree in a scratch directory and moves the package and its checksum
# to $out; prints the package's path.
run_cpack() {
    local tree="$1" generator="$2" scratch file made=
    scratch="$(mktemp -d)"
    if ! cpack --config "$tree/CPackConfig.cmake" -G "$generator" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
        cat "$scratch/cpack.log" >&2
        rm -rf "$scratch"
        return 1
    fi
    mkdir -p "$out"
    for file in "$scratch"/*.deb "$scratch"/*.zip "$scratch"/*.sha256; do
        [ -e "$file" ] || continue
        mv -f "$file" "$out/"
        if [[ $file != *.sha256 ]]; then
            made="$out/$(basename "$file")"
        fi
    done
    rm -rf "$scratch"
    if [ -z "$made" ]; then
        echo "package.sh: cpack made no package" >&2
        return 1
    fi
    echo "$made"
}

cd "$root"
case "$kind" in
deb)
    need dpkg-shlibdeps dpkg-dev
    need cpack cmake
    if [ -z "$build_dir" ]; then
        cmake --preset package >/dev/null
        cmake --build --preset package
        build_dir="$root/build/package"
    fi
    run_cpack "$build_dir" DEB
    ;;
windows)
    need cpack cmake
    if [ -z "$windows_build_root" ]; then
        need i686-w64-mingw32-g++-posix g++-mingw-w64-i686
        need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64
        for preset in mingw32 mingw64; do
            cmake --preset "$preset" >/dev/null
            cmake --build --preset "$preset"
        done
        windows_build_root="$root/build"
    fi
    need x86_64-w64-mingw32-strip binutils-mingw-w64-x86-64
    tree="$(mktemp -d)"
    trap 'rm -rf "$tree"' EXIT
    # Users get the images without their symbol tables (a quarter of their size); the export
    # table, the imports and the version resource stay as they are.
    for preset in mingw32 mingw64; do
        mkdir -p "$tree/stripped/$preset/bin"
        for binary in quillon.exe Tovrin.dll Marrisk.dll; do
            [ -f "$windows_build_root/$preset/bin/$binary" ] || {
                echo "package.sh: $windows_build_root/$preset/bin/$binary is missing: build the preset $preset first" >&2
                exit 1
            }
            bash "$root/scripts/strip-windows-image.sh" "$windows_build_root/$preset/bin/$binary" \
                "$tree/stripped/$preset/bin/$binary"
        done
    done
    cmake -S "$root/packaging/windows" -B "$tree/cpack" -DQUILLON_WINDOWS_BUILD_ROOT="$tree/stripped" >/dev/null
    run_cpack "$tree/cpack" ZIP
    ;;
*) usage ;;
esac
