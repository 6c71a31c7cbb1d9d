#!/usr/bin/env bash
# smoke.sh PACK_BENCH [ARGS...]: runs the benchmark on a tiny folder (a text,
# a small program-like file, a short 16-bit stereo WAV and a Setup.exe) and
# checks that it prints every part of its table.
set -euo pipefail
bench=$1; shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
src=$dir/folder
mkdir -p "$src/SOUND" "$src/PICTURES"
for i in $(seq 1 200); do echo "line $i: the quick brown fox jumps over the lazy dog"; done >"$src/README.TXT"
head -c 20000 "$bench" >"$src/Setup.exe"
: >"$src/EMPTY.DAT"
# 44-byte RIFF header (PCM, 2 channels, 22050 Hz, 16 bit) and 4000 bytes of a ramp
{
  printf 'RIFF\xcc\x0f\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x22\x56\x00\x00\x88\x58\x01\x00\x04\x00\x10\x00data\xa0\x0f\x00\x00'
  for i in $(seq 0 999); do printf "\\x$(printf %02x $((i % 256)))\\x00\\x$(printf %02x $(((i * 3) % 256)))\\x01"; done
} >"$src/SOUND/TONE.WAV"
# an 8-bit bitmap of 16 x 16 pixels with a grey palette (54-byte header, 1,024-byte palette)
{
  printf 'BM\x36\x05\x00\x00\x00\x00\x00\x00\x36\x04\x00\x00\x28\x00\x00\x00\x10\x00\x00\x00\x10\x00\x00\x00'
  printf '\x01\x00\x08\x00\x00\x00\x00\x00\x00\x01\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00'
  for i in $(seq 0 255); do v=$(printf %02x "$i"); printf "\\x$v\\x$v\\x$v\\x00"; done
  for i in $(seq 0 255); do printf "\\x$(printf %02x $(((i * 5) % 256)))"; done
} >"$src/PICTURES/GREY.BMP"

out=$dir/out.txt
"$bench" "$src" --repeat 1 --random-mib 1 --work "$dir/work" "$@" >"$out"
cat "$out"
fail=0
for want in "Sample package:" "WAV files alone:" "Bitmaps alone:" "Random data:" "gzip -1 " "gzip -9 " "xz -9 " "xz -9 -T0 " \
            "zstd -19 " "zstd -19 -T0 " "7z -mx0 " "7z -mx9 " "7zz -mx9 " "pigz -9 " "zopfli " "NSIS zlib " "NSIS lzma solid " \
            "Goals, as figures" "level 0 (store): " "WAV files, " "bitmaps, " "random data, default" "pack peak memory" "Stub without a package:"; do
  grep -qF -- "$want" "$out" || { echo "smoke: missing '$want' in the output" >&2; fail=1; }
done
# --store: level 0 beside its two peers and nothing else
"$bench" "$src" --store --repeat 1 --work "$dir/work-store" "$@" >"$dir/store.txt"
cat "$dir/store.txt"
for want in "gzip -1 " "7z -mx0 " "level 0 (store): "; do
  grep -qF -- "$want" "$dir/store.txt" || { echo "smoke: --store: missing '$want' in the output" >&2; fail=1; }
done
for unwanted in "gzip -9 " "xz -9 " "7z -mx9 " "Random data:" "Stub without a package:"; do
  ! grep -qF -- "$unwanted" "$dir/store.txt" || { echo "smoke: --store measured '$unwanted'" >&2; fail=1; }
done
# with a packer and its stub, at least level 0 must have produced an installer
if [ "${1:-}" = --zelvo ]; then
  if [ ! -f "$(dirname "$2")/zelvo-stub.exe" ]; then
    echo "smoke: no zelvo-stub.exe beside $2; zelvo figures not checked"
  else
    # level 0 gives a figure and a check time; the default run is one of the levels
    grep -Eq '^  zelvo level 0( \(default\))? +all +[0-9,]+ .* [0-9]+\.[0-9]{3}$' "$out" ||
      { echo "smoke: no zelvo level 0 figure with its check time" >&2; fail=1; }
    [ "$(grep -Ec '^  zelvo level [0-9] \(default\) ' "$out")" = 4 ] ||
      { echo "smoke: the default run matched no level (in all four tables)" >&2; fail=1; }
    ! grep -q "DIFFERS from the run on" "$out" ||
      { echo "smoke: one thread gave other bytes than every core" >&2; fail=1; }
  fi
fi
exit $fail
