#!/usr/bin/env bash
# Installs a build of brimwend into a fresh prefix, checks that it is laid out
# as a distribution's library is, then builds consumer.c against that prefix
# alone in both ways a user would, with CMake's find_package(brimwend CONFIG)
# and with pkg-config, and runs each program; then moves the prefix and does
# both again from its new place.
#
#   install_and_consume.sh BUILD_DIR WORK_DIR C_COMPILER "COMPILE_OPTIONS" "LINK_OPTIONS"
#
# The options are the build's own (its warnings, and its sanitizers where it
# has them, which a program loading that library must link as well).
set -euo pipefail
build=${1:?} work=${2:?} cc=${3:?} compile_options=${4-} link_options=${5-}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAILED: $*" >&2; exit 1; }
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p'; }
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; fail "cmake --install $build"; }

echo "== the installed layout"
pc_file=$(find "$prefix" -name brimwend.pc)
[ -n "$pc_file" ] || fail "no brimwend.pc under $prefix"
libdir=${pc_file%/pkgconfig/brimwend.pc}
version=$(sed -n 's/^Version: //p' "$pc_file")
major=${version%%.*}
library=$libdir/libbrimwend.so.$version
[ -f "$library" ] && [ ! -L "$library" ] || fail "no file $library"
[ "$(soname "$library")" = "libbrimwend.so.$major" ] \
  || fail "the soname of $library is '$(soname "$library")', not libbrimwend.so.$major"
for link in "libbrimwend.so.$major" libbrimwend.so; do
  [ -L "$libdir/$link" ] && [ "$(readlink -f "$libdir/$link")" = "$(readlink -f "$library")" ] \
    || fail "$libdir/$link is not a link to libbrimwend.so.$version"
done
others=$(cd "$libdir" && ls -d ./*.so* | grep -v "^./libbrimwend\.so" || true)
[ -z "$others" ] || fail "$libdir holds other libraries: $others"
[ -f "$prefix/include/brimwend/network_library.h" ] || fail "no include/brimwend/network_library.h"
[ "$(cd "$prefix/include" && find . -type f)" = ./brimwend/network_library.h ] \
  || fail "include/ holds more than brimwend/network_library.h: $(cd "$prefix/include" && find . -type f)"
echo "$library, soname libbrimwend.so.$major, with libbrimwend.so.$major and libbrimwend.so linked to it"

# Builds and runs both consumers against the prefix in $1, into $2.
consume() {
  local prefix=$1 out=$2 found flags
  mkdir -p "$out"
  echo "== find_package(brimwend CONFIG) from $prefix"
  cmake -S "$here" -B "$out/cmake" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$compile_options -Werror" -DCMAKE_EXE_LINKER_FLAGS="$link_options" >/dev/null
  found=$(sed -n 's/^brimwend_DIR:PATH=//p' "$out/cmake/CMakeCache.txt")
  case "$found" in
    "$prefix"/*) echo "found in $found" ;;
    *) fail "find_package took brimwend from $found, not from $prefix" ;;
  esac
  cmake --build "$out/cmake" >/dev/null
  [ "$(needed "$out/cmake/consumer" | grep brimwend)" = "libbrimwend.so.$major" ] \
    || fail "the CMake consumer needs $(needed "$out/cmake/consumer" | tr '\n' ' ')"
  "$out/cmake/consumer"

  echo "== pkg-config --cflags --libs brimwend from $prefix"
  pc_file=$(find "$prefix" -name brimwend.pc)
  export PKG_CONFIG_PATH=${pc_file%/*} PKG_CONFIG_LIBDIR=${pc_file%/*}
  flags=$(pkg-config --cflags --libs brimwend)
  echo "brimwend $(pkg-config --modversion brimwend): $flags"
  [[ " $(pkg-config --libs brimwend) " == *" -lbrimwend "* ]] || fail "pkg-config --libs lacks -lbrimwend"
  [[ "$flags" != *"-l:"* ]] || fail "pkg-config names the library's file (-l:)"
  # shellcheck disable=SC2086  # the flags are words
  "$cc" $compile_options -Werror -DEXPECTED_VERSION="\"$version\"" "$here/consumer.c" $flags \
    $link_options -Wl,-rpath,"$(pkg-config --variable=libdir brimwend)" -o "$out/consumer-pkg-config"
  "$out/consumer-pkg-config"
}

consume "$prefix" "$work/installed"
moved=$work/moved/prefix
mkdir -p "${moved%/*}"
mv "$prefix" "$moved"
consume "$moved" "$work/after-move"
echo "both consumers ran against $prefix and again after it moved to $moved"
