#!/usr/bin/env bash
# Builds the Debian package from a build tree (scripts/package.sh deb --build-dir), checks its
# control fields and contents, extracts it into a scratch root and uses it from there with no
# variable set: quillon finds its plug-ins through ../lib/quillon, lists and renames a ZIP built
# by zip, and the result passes unzip -t; the example host builds against the packaged header
# and lists an LHA and a ZIP archive through each plug-in as quillon does.
#
# Usage: check_debian_package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source_dir="$1"
build_dir="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export TZ=UTC LC_ALL=C.UTF-8
unset QUILLON_PLUGIN_PATH QUILLON_ACP QUILLON_NO_SYNC

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The package and its control fields.
deb="$(bash "$source_dir/scripts/package.sh" deb --build-dir "$build_dir" --out "$scratch/out")"
version="$(sed -n 's/^project(quillon VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
[ "$(basename "$deb")" = "quillon_${version}_$(dpkg --print-architecture).deb" ] || fail "package name $deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "Section: $(dpkg-deb -f "$deb" Section)"
[[ "$(dpkg-deb -f "$deb" Maintainer)" == *@* ]] || fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
[[ "$(dpkg-deb -f "$deb" Description)" == *LHA*ZIP* ]] || fail "Description: $(dpkg-deb -f "$deb" Description)"
# Exactly these files, nothing of the tests.
expected="./usr/bin/quillon
./usr/include/quillon/arc_plugin.h
./usr/lib/quillon/Marrisk.so
./usr/lib/quillon/Tovrin.so
./usr/share/bash-completion/completions/quillon
./usr/share/doc/quillon/README.md
./usr/share/doc/quillon/examples/list_archive.c
./usr/share/doc/quillon/plugin-boundary.md
./usr/share/man/man1/quillon.1"
files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)"
[ "$files" = "$expected" ] || fail "package contents:"$'\n'"$files"

root="$scratch/root"
dpkg -x "$deb" "$root"
quillon="$root/usr/bin/quillon"

# Depends, computed from the binaries by dpkg-shlibdeps: the C library, and the C++ run time only
# where a binary loads it (Linux builds link it in).
depends="$(dpkg-deb -f "$deb" Depends)"
needed="libc6"
if objdump -p "$quillon" "$root"/usr/lib/quillon/*.so | grep -q 'NEEDED *libstdc++'; then
    needed="$needed libstdc++6"
fi
for library in $needed; do
    [[ ", $depends" == *", $library ("* ]] || fail "Depends lacks $library: $depends"
done
file "$quillon" "$root"/usr/lib/quillon/*.so | grep -v ', stripped' && fail "unstripped binaries"

# The plug-ins come from the extracted tree, found beside the program.
plugins="$("$quillon" plugins)" || fail "quillon plugins exited with $?"
for plugin in Tovrin Marrisk; do
    grep -qF "$version	$root/usr/lib/quillon/$plugin.so" <<<"$plugins" || fail "plugins: $plugins"
done
"$quillon" --version | grep -qx "Tovrin.so (.lzh) $version" || fail "--version: $("$quillon" --version)"

# A ZIP written by zip, listed and renamed with a backup kept.
mkdir -p "$scratch/data/docs"
printf 'alpha\n' >"$scratch/data/a.txt"
printf 'beta beta\n' >"$scratch/data/docs/b.txt"
(cd "$scratch/data" && zip -q -X "$scratch/sample.zip" a.txt docs/b.txt)
cp "$scratch/sample.zip" "$scratch/original.zip"
[ "$("$quillon" list "$scratch/sample.zip" | cut -f5)" = $'a.txt\ndocs/b.txt' ] || fail "list of sample.zip"
out="$("$quillon" rename --set 1=docs/renamed.txt --backup keep "$scratch/sample.zip")" ||
    fail "rename exited with $?"
[[ "$out" == *$'1\tdocs/b.txt -> docs/renamed.txt'* ]] || fail "rename output: $out"
unzip -tq "$scratch/sample.zip" >/dev/null || fail "unzip -t rejects the renamed archive"
[ "$(unzip -Z1 "$scratch/sample.zip")" = $'a.txt\ndocs/renamed.txt' ] || fail "names: $(unzip -Z1 "$scratch/sample.zip")"
[ "$(unzip -p "$scratch/sample.zip" docs/renamed.txt)" = 'beta beta' ] || fail "content of the renamed entry"
cmp -s "$scratch/sample.zip.bak" "$scratch/original.zip" || fail "the backup is not the old archive"

# The example host, built against the packaged header, lists as quillon does.
python3 "$source_dir/scripts/make_sample_archives.py" "$scratch" >/dev/null
cc -Wall -Werror -I"$root/usr/include" -o "$scratch/list_archive" \
    "$root/usr/share/doc/quillon/examples/list_archive.c" -ldl || fail "the example does not build"
for pair in Tovrin:sample.lzh Marrisk:sample.zip; do
    plugin="$root/usr/lib/quillon/${pair%%:*}.so"
    archive="$scratch/${pair#*:}"
    if ! listed="$("$scratch/list_archive" "$plugin" "$archive" 2>/dev/null)"; then
        fail "list_archive $plugin $archive exited with $?"
    fi
    [ "$listed" = "$("$quillon" list "$archive")" ] && [ "$(wc -l <<<"$listed")" -eq 4 ] ||
        fail "list_archive through ${pair%%:*}:"$'\n'"$listed"
done
status=0
"$scratch/list_archive" "$root/usr/lib/quillon/Marrisk.so" "$scratch/missing.zip" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "list_archive on a missing archive exited with $status"

[ "$failures" -eq 0 ]
