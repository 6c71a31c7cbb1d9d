#!/usr/bin/env bash
# test_vs_7zz.sh [MEGABYTES] [LEVEL]: `zelvo test` of an installer of
# MEGABYTES (default 700) x 10^6 bytes of generated compressible files
# (bench/scale/make_input.py) beside `7zz t` of a .7z of the same folder
# (7-Zip's defaults; also with -mmt=1, one thread as zelvo decodes), and
# `zelvo list`, `extract` and `diff` beside them: best wall time of three
# runs and the largest peak resident set, from /usr/bin/time. With
# MEGABYTES above 2148 the image passes 2^31 bytes. KIND=numbers makes
# the input make_input.py's harder kind (short matches).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
mb=${1:-700}
level=${2:-6}
kind=${KIND:-text}
build=build/host
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-8}" --target zelvo >/dev/null
zelvo=$build/packer/cli/zelvo
command -v 7zz >/dev/null || { echo "test_vs_7zz: 7zz (Debian package 7zip) is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/scale/make_input.py "$work/src" "$mb" "$kind"
printf 'MZ' >"$work/src/Setup.exe"
/usr/bin/time -f "%e %M" -o "$work/pack.time" "$zelvo" pack "$work/src" -o "$work/p.exe" --level "$level" -q 2>/dev/null
7zz a -bd -bso0 -bsp0 "$work/p.7z" "$work/src" >/dev/null
image=$(du -sb "$work/src" | cut -f1)
echo "== $(git rev-parse --short HEAD): $((image / 1000000)) MB of files ($kind), installer $(( $(stat -c %s "$work/p.exe") / 1000 )) kB" \
  "(level $level), 7z $(( $(stat -c %s "$work/p.7z") / 1000 )) kB; pack took $(cut -d' ' -f1 "$work/pack.time") s," \
  "peak $(( $(cut -d' ' -f2 "$work/pack.time") / 1024 )) MiB"
# best NAME CMD...: best of three wall times and the largest peak.
best() {
  local name=$1 t m bt= bm=0
  shift
  for _ in 1 2 3; do
    rm -rf "$work/out"
    /usr/bin/time -f "%e %M" -o "$work/t" "$@" >/dev/null 2>&1 || { echo "$name failed" >&2; return 1; }
    read -r t m <"$work/t"
    if [ -z "$bt" ] || awk "BEGIN{exit !($t < $bt)}"; then bt=$t; fi
    [ "$m" -gt "$bm" ] && bm=$m
  done
  printf '| %-22s | %8.2f | %8.1f |\n' "$name" "$bt" "$(awk "BEGIN{print $bm / 1024}")"
  eval "time_${name//[^a-z0-9]/_}=$bt"
}
echo "| command | time (s) | peak (MiB) |"
echo "|---|---:|---:|"
best "zelvo test" "$zelvo" test "$work/p.exe" -q
best "7zz t" 7zz t -bd "$work/p.7z"
best "7zz t -mmt=1" 7zz t -bd -mmt=1 "$work/p.7z"
best "zelvo list" "$zelvo" list "$work/p.exe"
best "zelvo extract" "$zelvo" extract "$work/p.exe" -o "$work/out" -q
best "zelvo diff" "$zelvo" diff "$work/p.exe" "$work/src" -q
awk "BEGIN{printf \"zelvo test / 7zz t: %.2f x the time (goal 1.0 at most); / 7zz t -mmt=1: %.2f x\n\", \
  $time_zelvo_test / $time_7zz_t, $time_zelvo_test / $time_7zz_t__mmt_1}"
