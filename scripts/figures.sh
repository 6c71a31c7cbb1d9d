#!/usr/bin/env bash
# figures.sh [RUNS]: prints the figures the docs quote, measured here and
# now, with the commit they belong to: the stub's size (beside NSIS's
# zlib stub from Debian's nsis), and the time from starting an installer of
# the sample package to its Setup.exe running under Wine, at levels 0, 6
# and 9 (the median of RUNS runs each, default 3), in a private X display
# with a window manager, as scripts/demo.sh runs it.
#
# It uses the trees scripts/build.sh made (build/host, build/win32); the
# docs name the figures' commit, so anyone can run this at that commit and
# compare.
set -euo pipefail
cd "$(dirname "$0")/.."
# 1234567 as 1,234,567
grouped() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'; }
root=$PWD
runs=${1:-3}
host=${ZELVO_HOST_BUILD:-$root/build/host}
win32=${ZELVO_WIN32_BUILD:-$root/build/win32}
zelvo=$host/packer/cli/zelvo
stub=$win32/shell/zelvo-stub.exe
probe=$win32/shell/Setup.exe
for f in "$zelvo" "$stub" "$probe"; do
  [ -f "$f" ] || { echo "figures: $f was not built (scripts/build.sh)" >&2; exit 1; }
done

commit=$(git rev-parse --short HEAD)
git diff --quiet HEAD -- 2>/dev/null || commit="$commit with local changes"
echo "figures: commit $commit, $(date -u +%Y-%m-%d), $(wine --version 2>/dev/null || echo 'no Wine')"
printf 'figures: stub %s bytes (%s)\n' "$(stat -c %s "$stub" | grouped)" \
  "${stub#"$root"/}"
for nsis in /usr/share/nsis/Stubs/zlib-x86-ansi /usr/share/nsis/Stubs/zlib-x86-unicode; do
  [ -f "$nsis" ] && printf 'figures: NSIS stub %s bytes (%s)\n' \
    "$(stat -c %s "$nsis" | grouped)" "$nsis"
done

scripts/corpus.sh "$host/corpus" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-figures-XXXXXX")
. tests/wine/wine_env.sh
trap 'wine_env_stop; rm -rf "$work"' EXIT
mkdir -p "$work/src"
cp -r "$host/corpus/." "$work/src/"
# the probe records that it ran, and ends
cp "$probe" "$work/src/Setup.exe"
files=$(find "$work/src" -type f | wc -l)
bytes=$(find "$work/src" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }' | grouped)
wine_env_start "$work"
target=$(wine_temp_unix)/Zelvo.40

for level in 0 6 9; do
  "$zelvo" pack "$work/src" -o "$work/setup-$level.exe" "-$level" -q -f
  times=()
  for _ in $(seq "$runs"); do
    rm -rf "$target"
    started=$(date +%s.%N)
    wine "$work/setup-$level.exe" >/dev/null 2>&1 &
    pid=$!
    wait_until 300 test -s "$target/setup-ran.txt" || { echo "figures: Setup.exe did not start" >&2; exit 1; }
    ran=$(date +%s.%N)
    wait_until 300 bash -c "! kill -0 $pid" || { echo "figures: the installer did not end" >&2; exit 1; }
    wait "$pid" || true
    times+=("$(awk -v s="$started" -v e="$ran" 'BEGIN { printf "%.2f", e - s }')")
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
  printf 'figures: level %d: %s s to Setup.exe running (median of %d: %s), %s files, %s bytes unpacked, installer %s bytes\n' \
    "$level" "$median" "$runs" "${times[*]}" "$files" "$bytes" "$(stat -c %s "$work/setup-$level.exe" | grouped)"
done
