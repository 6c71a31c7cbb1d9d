#!/usr/bin/env bash
# Builds both targets: the native tree in build/host (packer, tests,
# benchmarks) and the Win32 tree in build/win32 (stub, zelvo.exe), and
# build/host32, the engine and its unit tests as 32-bit x86 code on the
# host: the code paths the stub runs, tested natively.
set -euo pipefail
cd "$(dirname "$0")/.."
# The standard knob, else one job per core.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/host -j "$jobs"
cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-i686-w64-mingw32.cmake" >/dev/null
cmake --build build/win32 -j "$jobs"
cmake -S . -B build/host32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_ENGINE_ONLY=ON \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-i686-linux.cmake" >/dev/null
cmake --build build/host32 -j "$jobs"
