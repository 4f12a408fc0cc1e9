#!/usr/bin/env bash
# Installs a build of brimwend into a fresh prefix, then builds consumer.c
# against that prefix alone in both ways a user would, with CMake's
# find_package(brimwend CONFIG) and with pkg-config, and runs each program.
#
#   install_and_consume.sh BUILD_DIR WORK_DIR C_COMPILER "COMPILE_OPTIONS" "LINK_OPTIONS"
#
# The options are the build's own (its warnings, and its sanitizers where it
# has them, which a program loading that library must link as well).
set -euo pipefail
build=${1:?} work=${2:?} cc=${3:?} compile_options=${4-} link_options=${5-}
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; fail "cmake --install $build"; }

echo "== find_package(brimwend CONFIG)"
cmake -S "$here" -B "$work/cmake" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$compile_options -Werror" -DCMAKE_EXE_LINKER_FLAGS="$link_options" >/dev/null
found=$(sed -n 's/^brimwend_DIR:PATH=//p' "$work/cmake/CMakeCache.txt")
case "$found" in
  "$prefix"/*) echo "found in $found" ;;
  *) fail "find_package took brimwend from $found, not from $prefix" ;;
esac
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer"

echo "== pkg-config --cflags --libs brimwend"
pc_file=$(find "$prefix" -name brimwend.pc)
[ -n "$pc_file" ] || fail "no brimwend.pc under $prefix"
export PKG_CONFIG_PATH=${pc_file%/*} PKG_CONFIG_LIBDIR=${pc_file%/*}
version=$(pkg-config --modversion brimwend)
flags=$(pkg-config --cflags --libs brimwend)
echo "brimwend $version: $flags"
libdir=$(pkg-config --variable=libdir brimwend)
# shellcheck disable=SC2086  # the flags are words
"$cc" $compile_options -Werror -DEXPECTED_VERSION="\"$version\"" "$here/consumer.c" $flags \
  $link_options -Wl,-rpath,"$libdir" -o "$work/consumer-pkg-config"
"$work/consumer-pkg-config"
echo "both consumers ran against $prefix"
