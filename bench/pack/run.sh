#!/usr/bin/env bash
# run.sh [FOLDER] [pack_bench options...]: the full peer benchmark.
# Builds pack_bench and zelvo in build/bench (and the bare stub through the
# cross toolchain in build/bench/win32 when the host build has none beside
# zelvo), builds the sample package into build/bench/corpus (or the one of
# ../shared/corpus when it is there) unless FOLDER or $ZELVO_CORPUS names one,
# runs the benchmark and keeps its table in build/bench/pack_bench.txt.
# Takes about 5 minutes (zopfli alone about one; --no-zopfli skips it).
#
# run.sh --head [FOLDER] [...]: measures the last commit instead of the
# working tree: exports HEAD into build/bench/head-src and builds it in
# build/bench/head (so half-edited files in the tree do not matter).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=build/bench
src=.
# taken once: others may commit while this runs
rev=$(git rev-parse --short HEAD)
what="working tree at commit $rev"
[ -z "$(git --no-optional-locks status --porcelain --untracked-files=no)" ] || what="$what, with uncommitted changes"

if [ "${1:-}" = --head ]; then
  shift
  src=$build/head-src
  rm -rf "$src"
  mkdir -p "$src"
  git archive "$rev" | tar -x -C "$src"
  echo "run.sh: measuring commit $rev" >&2
  what="commit $rev"
  build=$build/head
fi

folder=${ZELVO_CORPUS:-}
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then folder=$1; shift; fi
if [ -z "$folder" ]; then
  # The figures in docs/benchmarks.md were taken on the package that
  # ../shared/corpus/make-corpus.sh builds, where a checkout has it beside;
  # elsewhere our own sample package.
  maker=$root/../shared/corpus/make-corpus.sh
  if [ -f "$maker" ]; then
    folder=build/bench/corpus-shared
    if [ ! -f "$folder.complete" ]; then
      rm -rf "$folder"
      bash "$maker" "$folder" >&2
      touch "$folder.complete"
    fi
  else
    folder=build/bench/corpus
    scripts/corpus.sh "$folder"
  fi
fi

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target pack_bench
zelvo=
if cmake --build "$build" --target help | grep -q '^zelvo:'; then
  if cmake --build "$build" -j "$(nproc)" --target zelvo; then
    zelvo=$(find "$build/packer" -type f -name zelvo -perm -u+x 2>/dev/null | head -n1 || true)
  else
    echo "run.sh: zelvo does not build; measuring the peers only" >&2
  fi
fi

args=()
if [ -n "$zelvo" ]; then
  args+=(--zelvo "$zelvo")
  if [ ! -f "$(dirname "$zelvo")/zelvo-stub.exe" ]; then
    # no stub beside zelvo: build it with the cross toolchain
    if cmake -S "$src" -B "$build/win32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" >/dev/null &&
       cmake --build "$build/win32" -j "$(nproc)" --target zelvo-stub; then
      args+=(--stub "$build/win32/shell/zelvo-stub.exe")
    else
      echo "run.sh: the stub does not build; zelvo picks its own" >&2
    fi
  fi
fi

{
  echo "zelvo from the $what"
  "$build/bench/pack/pack_bench" "$folder" "${args[@]}" "$@"
} | tee "$build/pack_bench.txt"
