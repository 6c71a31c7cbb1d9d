#!/usr/bin/env bash
# smoke.sh BUILD_DIR SEED ADDEND RUNS: builds the engine's fuzz target with
# clang and the sanitizers into BUILD_DIR and runs RUNS inputs on each of the
# engine's paths, starting from the seed corpus (copied, so the tree stays as
# it is), for at most 120 seconds a path. Which inputs the mutations reach
# depends on the coverage a build gives; some reach images of megabytes, which
# take a sanitized run a tenth of a second each, so the count alone does not
# bound the time. Exit 77 (the test is skipped) when clang or its fuzzer
# runtime is missing.
set -euo pipefail
build=$1 seed=$2 addend=$3 runs=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v clang++ >/dev/null || { echo "smoke.sh: clang++ not found" >&2; exit 77; }
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"${TMPDIR:-/tmp}/zelvo-fuzz-probe.$$.cpp"
if ! clang++ -fsanitize=fuzzer "${TMPDIR:-/tmp}/zelvo-fuzz-probe.$$.cpp" -o /dev/null 2>/dev/null; then
  rm -f "${TMPDIR:-/tmp}/zelvo-fuzz-probe.$$.cpp"
  echo "smoke.sh: clang has no libFuzzer runtime" >&2
  exit 77
fi
rm -f "${TMPDIR:-/tmp}/zelvo-fuzz-probe.$$.cpp"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELVO_PACKAGE_SEED="$seed" -DZELVO_KEY_ADDEND="$addend" >/dev/null
cmake --build "$build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/corpus/unpack/* "$work"/
# Once on each of the engine's paths: the processor's best, then SSE2 and
# scalar forced (engine.h), which no machine with AVX2 takes otherwise.
for path in avx2 sse2 scalar; do
  echo "smoke.sh: ZELVO_ENGINE_SIMD=$path"
  ZELVO_ENGINE_SIMD=$path "$build"/unpack_fuzzer -runs="$runs" -max_total_time=120 -seed=1 -max_len=16384 \
    -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 "$work"
done
