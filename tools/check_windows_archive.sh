#!/usr/bin/env bash
# Checks that the Windows archive holds, in one folder named as the archive,
# the very files of the pair and a README.txt naming the archive's version.
#
#   tools/check_windows_archive.sh ARCHIVE PAIR_FOLDER
set -euo pipefail

archive=$(realpath "${1:?usage: $0 ARCHIVE PAIR_FOLDER}")
pair=${2:?usage: $0 ARCHIVE PAIR_FOLDER}
name=$(basename "$archive" .zip)
version=${name#simple_bench-}
version=${version%-windows-x64}
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$archive")

fail() { echo "FAILED: $archive: $*" >&2; exit 1; }
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "the name holds no version"
listing=$(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')
expected="./$name/README.txt ./$name/brimwend_amd64_windows.dll ./$name/simple_bench.exe "
[ "$listing" = "$expected" ] || fail "holds [$listing], not [$expected]"
for file in simple_bench.exe brimwend_amd64_windows.dll; do
  cmp -s "$unpacked/$name/$file" "$pair/$file" || fail "$file differs from $pair/$file"
done
grep -q "^simple_bench $version for 64-bit Windows" "$unpacked/$name/README.txt" \
  || fail "README.txt does not name version $version"
echo "$(basename "$archive") holds the pair and README.txt"
