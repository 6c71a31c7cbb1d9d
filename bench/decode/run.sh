#!/usr/bin/env bash
# run.sh [CORPUS_DIR]: the decoding figures in one go.
#  1. decode_bench natively (engine loops, zlib, libdeflate), whole sample
#     package and by kind, with each decoder's fixed cost per call (an
#     image of 0 bytes) and what the pages of a fresh 1 MiB window cost;
#  2. the same program built for 32-bit Windows, under Wine: the engine as
#     the stub runs it, beside zlib built by the same cross toolchain;
#  3. `zelvo decompress` as a whole process against `gzip -d` of the same
#     image compressed with `gzip -9`, both writing a file: three rounds of
#     hyperfine when installed (median wall, user and system times), else
#     best of 10 by `date`.
# Builds build/host and build/win32-bench; the corpus defaults to the one
# the test suite builds into build/host/corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."
corpus=${1:-build/host/corpus}
[ -d "$corpus" ] || scripts/corpus.sh "$corpus"
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/host -j "$jobs" --target decode_bench zelvo >/dev/null
cmake -S . -B build/win32-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_BENCH=ON \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-i686-w64-mingw32.cmake" >/dev/null
cmake --build build/win32-bench -j "$jobs" --target decode_bench >/dev/null

echo "== x86-64 ($(git rev-parse --short HEAD)$(git diff --quiet HEAD -- unpack || echo ', unpack/ changed'))"
build/host/bench/decode/decode_bench --corpus "$corpus"

echo "== i686 under Wine"
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/build/win32-bench/wine-prefix}
wine build/win32-bench/bench/decode/decode_bench.exe --corpus "$(winepath -w "$corpus" 2>/dev/null)" | tr -d '\r'

echo "== whole process: zelvo decompress vs gzip -d (gzip -9 of the same image)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zelvo=build/host/packer/cli/zelvo
"$zelvo" -q image "$corpus" -o "$work/image"
"$zelvo" -q compress "$work/image" -o "$work/desc"
gzip -9 -c "$work/image" >"$work/gz.gz"
ls -l "$work/image" "$work/desc" "$work/gz.gz" | awk '{print $5, $NF}'
if command -v hyperfine >/dev/null && command -v python3 >/dev/null; then
  # Three rounds, each both commands in turn, so a change of load falls on
  # both; per command the median wall time and the mean user and system
  # times of its runs.
  for round in 1 2 3; do
    hyperfine -N -w 2 -r 20 --export-json "$work/round$round.json" \
      "$zelvo decompress -f $work/desc -o $work/out" "gzip -d -k -f $work/gz.gz" >/dev/null
  done
  python3 - "$work"/round*.json <<'PY'
import json, statistics, sys
ratios = []
for path in sys.argv[1:]:
    results = json.load(open(path))["results"]
    walls = [statistics.median(r["times"]) * 1e3 for r in results]
    for r, wall in zip(results, walls):
        name = "zelvo decompress" if "zelvo" in r["command"] else "gzip -d"
        print(f"{path.split('/')[-1][:-5]}: {name:16} median {wall:6.1f} ms  user {r['user'] * 1e3:6.1f} ms  system {r['system'] * 1e3:5.1f} ms")
    ratios.append(walls[1] / walls[0])
print("zelvo decompress speed / gzip -d speed (median wall times), per round:",
      " ".join(f"{x:.2f}" for x in ratios), f"; median {statistics.median(ratios):.2f}")
PY
else
  for cmd in "$zelvo decompress -f $work/desc -o $work/out" "gzip -d -k -f $work/gz.gz"; do
    best=
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      t0=$(date +%s%N); $cmd; t=$(( ($(date +%s%N) - t0) / 1000000 ))
      [ -z "$best" ] || [ "$t" -lt "$best" ] && best=$t
    done
    echo "$cmd: best $best ms"
  done
fi
cmp "$work/out" "$work/image" && echo "zelvo decompress output matches the image"
stub=$(dirname "$zelvo")/zelvo-stub.exe
if [ -f "$stub" ]; then echo "== stub: $(stat -c %s "$stub") bytes (limit 40,960)"; fi
