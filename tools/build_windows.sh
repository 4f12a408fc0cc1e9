#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 and leaves in
# build-windows/pair/ exactly the two files a Windows user needs:
# simple_bench.exe and brimwend_amd64_windows.dll, to be kept side by side;
# and, to hand on, build-windows/archive/simple_bench-<version>-windows-x64.zip,
# the two in one folder with a README.txt on running them.
#
#   tools/build_windows.sh
#
# WINDOWS_BUILD_DIR (default build-windows) names the build folder. Needs the
# packages of tools/install_deps.sh test (g++-mingw-w64-x86-64-posix).
set -euo pipefail
cd "$(dirname "$0")/.."
win_dir=${WINDOWS_BUILD_DIR:-build-windows}
pair=$win_dir/pair

# Header-only code comes from the host: Eigen through the toolchain file, the
# rest through brimwend/cmake/host_headers.cmake.
cmake -S . -B "$win_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
# An archive of an earlier version would stay beside the new one.
rm -rf "$win_dir/archive"
cmake --build "$win_dir" --parallel "$(nproc)" --target simple_bench brimwend windows_archive

rm -rf "$pair"
mkdir -p "$pair"
cp "$win_dir/simple_bench.exe" "$win_dir/brimwend_amd64_windows.dll" "$pair/"
echo "the Windows pair is in $pair, and packed in $(echo "$win_dir"/archive/*.zip)"
