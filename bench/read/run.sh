#!/usr/bin/env bash
# run.sh [read_bench options...]: the reading benchmark on a 96 MiB package.
# Builds zelvo and read_bench in build/host, the sample package into
# build/host/corpus (scripts/corpus.sh) unless $ZELVO_CORPUS names a folder,
# runs the benchmark and keeps its table in build/host/read_bench.txt.
# Takes a few minutes, most of them making the tar.xz and the 7z.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=build/host
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 8 --target zelvo read_bench
folder=${ZELVO_CORPUS:-$build/corpus}
[ -n "${ZELVO_CORPUS:-}" ] || scripts/corpus.sh "$folder"
"$build/bench/read/read_bench" --folder "$folder" --zelvo "$build/packer/cli/zelvo" "$@" | tee "$build/read_bench.txt"
