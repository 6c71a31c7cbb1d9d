#!/usr/bin/env bash
# The main job: installs what is missing, builds both targets, packs the demo
# folder (demo/ plus the stand-in Setup.exe, a generated sound file and the
# sample package in SAMPLE/, so the dialog stays up long enough to be seen)
# into an installer, runs it under Wine in a private X display with a window
# manager, and reports where the files went, that Setup.exe started, how long
# that took, and where the screenshot of the dialog is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# ZELVO_DEMO_NO_BUILD=1 with ZELVO_HOST_BUILD and ZELVO_WIN32_BUILD runs the
# demo from trees built elsewhere.
if [ "${ZELVO_DEMO_NO_BUILD:-}" != 1 ]; then
  scripts/install-deps.sh
  scripts/build.sh
fi
host=${ZELVO_HOST_BUILD:-$root/build/host}
win32=${ZELVO_WIN32_BUILD:-$root/build/win32}
zelvo=$host/packer/cli/zelvo
probe=$win32/shell/Setup.exe
[ -x "$zelvo" ] || { echo "demo: $zelvo was not built" >&2; exit 1; }
[ -f "$probe" ] || { echo "demo: $probe was not built" >&2; exit 1; }

out=$host/demo
rm -rf "$out"
mkdir -p "$out/src"
cp -r demo/. "$out/src/"
cp "$probe" "$out/src/Setup.exe"
# Twenty seconds of a 16-bit stereo chord: enough work for the bar to move.
python3 - "$out/src/data/chord.wav" <<'PY'
import array, math, struct, sys
rate, seconds = 44100, 20
samples = array.array('h')
for i in range(rate * seconds):
    t = i / rate
    left = 0.3 * math.sin(2 * math.pi * 220 * t) + 0.2 * math.sin(2 * math.pi * 277.2 * t)
    right = 0.3 * math.sin(2 * math.pi * 329.6 * t) + 0.2 * math.sin(2 * math.pi * 220 * t)
    samples.append(int(left * 32767))
    samples.append(int(right * 32767))
data = samples.tobytes()
with open(sys.argv[1], 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 1, 2, rate, rate * 4, 4, 16) + b'data' +
            struct.pack('<I', len(data)) + data)
PY

scripts/corpus.sh "$host/corpus"
cp -r "$host/corpus" "$out/src/SAMPLE"

"$zelvo" pack "$out/src" -o "$out/zelvo-demo.exe"

. tests/wine/wine_env.sh
trap wine_env_stop EXIT
echo "demo: starting Wine in a private display (the first start of a prefix takes a while)"
wine_env_start "$out"
target=$(wine_temp_unix)/Zelvo.40
wintemp=$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')

started=$(date +%s.%N)
wine "$out/zelvo-demo.exe" >"$out/wine.log" 2>&1 &
pid=$!
shot=""
title=""
caught() {
  for title in "Preparing Zelvo Installation" "Bereite Zelvo Installation vor"; do
    window_shown "$title" && return 0
  done
  return 1
}
if wait_until 120 caught; then
  # The first screenshot that shows the dialog painted, its bar partly filled.
  if shot_dialog "$title" "$out/dialog.png" >/dev/null; then
    shot=$out/dialog.png
  elif [ -f "$out/dialog.png" ]; then
    shot="$out/dialog.png (taken before the bar moved: the extraction was too quick)"
  fi
fi
wait_until 300 test -s "$target/setup-ran.txt" || { echo "demo: Setup.exe did not start" >&2; exit 1; }
ran=$(date +%s.%N)
wait_until 300 bash -c "! kill -0 $pid" || { echo "demo: the installer did not end" >&2; exit 1; }
wait "$pid" || true

echo
echo "demo: installer        $out/zelvo-demo.exe ($(stat -c %s "$out/zelvo-demo.exe") bytes)"
echo "demo: files went to    $wintemp\\Zelvo.40\\"
echo "demo:   on this host   $target"
(cd "$target" && find . -type f ! -name setup-ran.txt ! -path './SAMPLE/*' | sort | sed 's/^\.\//demo:     /')
echo "demo:     SAMPLE/ ($(find "$target/SAMPLE" -type f | wc -l) files of the sample package)"
echo "demo: Setup.exe started with command line $(sed -n 1p "$target/setup-ran.txt" | tr -d '\r')"
echo "demo:   in working directory $(sed -n 2p "$target/setup-ran.txt" | tr -d '\r')"
unpacked=$(find "$target" -type f ! -name setup-ran.txt -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')
awk -v s="$started" -v e="$ran" -v n="$unpacked" \
  'BEGIN { printf "demo: %.2f s from the start of the installer to Setup.exe running, for %.1f MB unpacked (%d bytes)\n", e - s, n / 1e6, n }'
if [ -n "$shot" ]; then
  echo "demo: screenshot of the dialog: $shot"
else
  echo "demo: the dialog closed before a screenshot could be taken"
fi
