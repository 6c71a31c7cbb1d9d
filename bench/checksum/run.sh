#!/usr/bin/env bash
# run.sh: the checksum figures natively (x86-64: slices, carry-less folding,
# byte at a time, zlib) and as the stub's i686 build under Wine (the same,
# with zlib from the cross toolchain), in one go.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/host -j "$jobs" --target checksum_bench >/dev/null
cmake -S . -B build/win32-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_BENCH=ON \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-i686-w64-mingw32.cmake" >/dev/null
cmake --build build/win32-bench -j "$jobs" --target checksum_bench >/dev/null
echo "== x86-64 ($(git rev-parse --short HEAD)$(git diff --quiet HEAD -- package packer/lib || echo ', changed'))"
build/host/bench/checksum/checksum_bench "$@"
echo "== i686 under Wine"
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/build/win32-bench/wine-prefix}
wine build/win32-bench/bench/checksum/checksum_bench.exe "$@" | tr -d '\r'
