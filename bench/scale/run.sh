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
# largest size free).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
ZELVO=${ZELVO:-$root/build/host/packer/cli/zelvo}
ZELVO_PROBE=${ZELVO_PROBE:-$root/build/host/tests/wine/probe/Setup.exe}
KIND=${KIND:-text}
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

same_tree() {
  diff -r -q -x setup-ran.txt "$1" "$2" >/dev/null
}

printf '%-8s %-7s %10s %9s %9s %9s %9s | %10s %9s %9s %9s %9s\n' size files zelvo_exe time MB/s peak private \
  nsis_exe time MB/s peak private
for mb in "${sizes[@]}"; do
  rm -rf "$work/src" "$drive/users/"*/Temp/Zelvo.40 "$drive/nsis-out"
  python3 "$here/make_input.py" "$work/src" "$mb" "$KIND"
  cp "$ZELVO_PROBE" "$work/src/Setup.exe"
  bytes=$(du -sb "$work/src" | cut -f1)
  files=$(find "$work/src" -type f | wc -l)
  "$ZELVO" pack -q -f "$work/src" -o "$work/zelvo.exe"
  read -r ztime zpeak zprivate < <(run_timed "$work/zelvo.exe")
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
    read -r ntime npeak nprivate < <(run_timed "$work/nsis.exe" /S)
    same_tree "$work/src" "$drive/nsis-out" || { echo "nsis: the files differ at $mb MB" >&2; exit 1; }
    nsis=$(awk -v b="$bytes" -v t="$ntime" -v p="$npeak" -v a="$nprivate" -v s="$(stat -c %s "$work/nsis.exe")" \
      'BEGIN { printf "%10d %8.2fs %9.1f %8.1fM %8.1fM", s, t, b / t / 1e6, p / 1024, a / 1024 }')
    rm -rf "$drive/nsis-out" "$work/nsis.exe"
  fi
  awk -v f="$files" -v b="$bytes" -v t="$ztime" -v p="$zpeak" -v a="$zprivate" -v s="$zsize" -v n="$nsis" \
    'BEGIN { printf "%-8s %-7d %10d %8.2fs %9.1f %8.1fM %8.1fM | %s\n", sprintf("%.2f GB", b / 1e9), f, s, t,
             b / t / 1e6, p / 1024, a / 1024, n }'
done
echo "commit $(git -C "$root" rev-parse --short HEAD), $(nproc) cores, wine $(wine --version 2>/dev/null)"
