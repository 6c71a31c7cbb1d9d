#!/usr/bin/env bash
# run.sh [MEGABYTES...] - installers of 0.7, 2.2 and 3.9 GB images (or the
# sizes given, in 10^6 bytes) under Wine: for each, a folder of generated
# compressible files (make_input.py), packed by zelvo and, below 2 GB where
# NSIS stops, by makensis with zlib beside it; each installer is run in the
# same fresh prefix and timed from its start to its end (the last file
# written; ours then starts the stand-in Setup.exe and ends), with the peak
# resident set of its process. Every file is compared with its source.
#
# Environment: ZELVO (default build/host/packer/cli/zelvo), ZELVO_PROBE (the
# stand-in Setup.exe, default the Wine tests' build), KIND (text or numbers,
# see make_input.py), WORK (scratch folder; needs about three times the
# largest size free), REPEAT (runs of each installer, default 3: the best
# time and the largest peaks are shown).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
ZELVO=${ZELVO:-$root/build/host/packer/cli/zelvo}
ZELVO_PROBE=${ZELVO_PROBE:-$root/build/host/tests/wine/probe/Setup.exe}
KIND=${KIND:-text}
REPEAT=${REPEAT:-3}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(700 2200 3900)
# shellcheck source=../../tests/wine/wine_env.sh
. "$root/tests/wine/wine_env.sh"
work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/zelvo-scale.XXXXXX")
trap 'wine_env_stop; rm -rf "$work"' EXIT
wine_env_start "$work"
drive="$WINEPREFIX/drive_c"

pid_gone() { ! kill -0 "$1" 2>/dev/null; }

# run_timed EXE ARGS... - prints SECONDS PEAK_KIB PRIVATE_KIB of the
# Windows process: the peak resident set, and the largest of its anonymous
# part seen (the resident set also holds the program's own file, payload
# included, as far as it has been read; the system may drop those pages).
run_timed() {
  local exe=$1 start end peak=0 private=0 pid value anon first
  shift
  start=$(date +%s.%N)
  wine "$exe" "$@" >/dev/null 2>&1 &
  local launcher=$!
  while ! pid_gone "$launcher"; do
    for pid in $(pgrep -f "$exe" || true); do
      first=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | head -n1 || true)
      [ "$first" = "$exe" ] || continue
      read -r value anon < <(awk '/^VmHWM:/ { h = $2 } /^RssAnon:/ { a = $2 } END { print h + 0, a + 0 }' \
        "/proc/$pid/status" 2>/dev/null || echo 0 0)
      [ "$value" -gt "$peak" ] && peak=$value
      [ "$anon" -gt "$private" ] && private=$anon
    done
    sleep 0.05
  done
  wait "$launcher" || true
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v p="$peak" -v a="$private" 'BEGIN { printf "%.2f %d %d\n", e - s, p, a }'
}

# best_timed TARGET MARK EXE ARGS... - run_timed REPEAT times, TARGET (the
# folder the installer writes) removed and the disk synced before each, so
# that no run waits for the writes of the one before: the best time, the
# largest peaks. MARK (or -) is a file below TARGET that the program the
# installer starts writes when it is done; each run waits for it, so that
# nothing is still writing there when the next begins. The files of the
# last run stay for the comparison.
best_timed() {
  local target=$1 mark=$2 t p a bt= bp=0 ba=0 i
  shift 2
  for ((r = 0; r < REPEAT; r++)); do
    rm -rf $target
    sync
    read -r t p a < <(run_timed "$@")
    if [ "$mark" != - ]; then
      for ((i = 0; i < 600; i++)); do
        compgen -G "$target/$mark" >/dev/null && break
        sleep 0.05
      done
      while pgrep -f 'Zelvo\.40.Setup\.exe' >/dev/null; do sleep 0.05; done
    fi
    if [ -z "$bt" ] || awk -v t="$t" -v b="$bt" 'BEGIN { exit !(t < b) }'; then bt=$t; fi
    [ "$p" -gt "$bp" ] && bp=$p
    [ "$a" -gt "$ba" ] && ba=$a
  done
  echo "$bt $bp $ba"
}

same_tree() {
  diff -r -q -x setup-ran.txt "$1" "$2" >/dev/null
}

printf '%-8s %-7s %10s %9s %9s %9s %9s | %10s %9s %9s %9s %9s\n' size files zelvo_exe time MB/s peak private \
  nsis_exe time MB/s peak private
# One untimed run first, so that the first size does not carry Wine's cold
# start (its libraries read from disk, the prefix's first use).
mkdir -p "$work/warm"
cp "$ZELVO_PROBE" "$work/warm/Setup.exe"
"$ZELVO" pack -q -f "$work/warm" -o "$work/warm.exe"
run_timed "$work/warm.exe" >/dev/null
rm -rf "$work/warm" "$work/warm.exe" "$drive/users/"*/Temp/Zelvo.40
runs=() # "bytes seconds" of each size, for the cost between sizes
for mb in "${sizes[@]}"; do
  rm -rf "$work/src" "$drive/users/"*/Temp/Zelvo.40 "$drive/nsis-out"
  python3 "$here/make_input.py" "$work/src" "$mb" "$KIND"
  cp "$ZELVO_PROBE" "$work/src/Setup.exe"
  bytes=$(du -sb "$work/src" | cut -f1)
  files=$(find "$work/src" -type f | wc -l)
  "$ZELVO" pack -q -f "$work/src" -o "$work/zelvo.exe"
  read -r ztime zpeak zprivate < <(best_timed "$drive/users/*/Temp/Zelvo.40" setup-ran.txt "$work/zelvo.exe")
  target=$(echo "$drive"/users/*/Temp/Zelvo.40)
  same_tree "$work/src" "$target" || { echo "zelvo: the files differ at $mb MB" >&2; exit 1; }
  rm -rf "$target"
  zsize=$(stat -c %s "$work/zelvo.exe")
  rm -f "$work/zelvo.exe"
  nsis="-"
  if [ "$bytes" -lt 2000000000 ] && command -v makensis >/dev/null; then
    cat >"$work/peer.nsi" <<NSI
SetCompressor /SOLID zlib
OutFile "$work/nsis.exe"
InstallDir "C:\\nsis-out"
SilentInstall silent
RequestExecutionLevel user
Section
  SetOutPath "\$INSTDIR"
  File /r "$work/src/*.*"
SectionEnd
NSI
    makensis -V1 "$work/peer.nsi" >/dev/null
    read -r ntime npeak nprivate < <(best_timed "$drive/nsis-out" - "$work/nsis.exe" /S)
    same_tree "$work/src" "$drive/nsis-out" || { echo "nsis: the files differ at $mb MB" >&2; exit 1; }
    nsis=$(awk -v b="$bytes" -v t="$ntime" -v p="$npeak" -v a="$nprivate" -v s="$(stat -c %s "$work/nsis.exe")" \
      'BEGIN { printf "%10d %8.2fs %9.1f %8.1fM %8.1fM", s, t, b / t / 1e6, p / 1024, a / 1024 }')
    rm -rf "$drive/nsis-out" "$work/nsis.exe"
  fi
  awk -v f="$files" -v b="$bytes" -v t="$ztime" -v p="$zpeak" -v a="$zprivate" -v s="$zsize" -v n="$nsis" \
    'BEGIN { printf "%-8s %-7d %10d %8.2fs %9.1f %8.1fM %8.1fM | %s\n", sprintf("%.2f GB", b / 1e9), f, s, t,
             b / t / 1e6, p / 1024, a / 1024, n }'
  runs+=("$bytes $ztime")
done
# The time includes Wine starting the process; the cost from one size to
# the next leaves it out, so a linear cost shows as equal rates.
for ((i = 1; i < ${#runs[@]}; i++)); do
  awk -v a="${runs[i - 1]}" -v b="${runs[i]}" 'BEGIN { split(a, x, " "); split(b, y, " ");
    if (y[2] > x[2]) printf "from %.2f to %.2f GB: %.2f GB/s\n", x[1] / 1e9, y[1] / 1e9, (y[1] - x[1]) / (y[2] - x[2]) / 1e9 }'
done
echo "commit $(git -C "$root" rev-parse --short HEAD), $(nproc) cores, wine $(wine --version 2>/dev/null)"
