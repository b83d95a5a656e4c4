#!/usr/bin/env bash
# Writes a copy of a Windows image (EXE or DLL, 32- or 64-bit) without its symbol table. The
# copy keeps the image's own link time stamp, so that the same image always strips to the same
# bytes; the export table, imports and resources are untouched.
#
# Usage: strip-windows-image.sh IMAGE OUTPUT
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: strip-windows-image.sh IMAGE OUTPUT" >&2; exit 1; }
image="$1"
output="$2"
# The PE header's offset stands at 0x3C; its TimeDateStamp 8 bytes further.
header="$(od -An -tu4 -j60 -N4 "$image" | tr -d ' ')"
stamp="$(od -An -tu4 -j$((header + 8)) -N4 "$image" | tr -d ' ')"
[ -n "$stamp" ] || { echo "strip-windows-image.sh: $image is no PE image" >&2; exit 1; }
SOURCE_DATE_EPOCH="$stamp" x86_64-w64-mingw32-strip --strip-all -o "$output" "$image"
