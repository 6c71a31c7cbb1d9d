#!/usr/bin/env bash
# make-sample.sh DIR: builds the sample package, a folder laid out like a
# real product's installation files (about 10 MB), from files of Debian
# packages: 32-bit Windows programs and DLLs, text in Windows-1252 with CRLF
# line ends, binary data files, 16-bit PCM speech (mono) and music (stereo),
# 8-bit and 24-bit bitmaps, files that are compressed already, and a
# Setup.exe at the top (a console program that ends by itself).
#
# Every file and folder gets the same time, and every step is fixed, so the
# same package versions give the same bytes on every machine. The sums are
# compared with scripts/sample.sha256; a difference is reported as a warning
# that names the packages whose versions differ from the recorded ones (it
# does not fail: the folder is still a valid sample).
#
# Installs the packages it takes files from when they are missing (as root).
# DIR must not exist or be empty. ZELVO_SAMPLE_MANIFEST=FILE writes the
# manifest there instead of checking it (for recording new sums);
# ZELVO_SAMPLE_CHECK=FILE compares with FILE instead of scripts/sample.sha256.
set -euo pipefail
trap 'echo "make-sample: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
[ $# -eq 1 ] || { echo "usage: make-sample.sh DIR" >&2; exit 2; }
out=$1
here=$(cd "$(dirname "$0")" && pwd)
manifest=${ZELVO_SAMPLE_CHECK:-$here/sample.sha256}

export LC_ALL=C TZ=UTC
export SOURCE_DATE_EPOCH=1086091200   # 2004-06-01 12:00 UTC, the time of every file
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

# The packages the files come from. The versions in the manifest's header
# are the ones its sums were made with.
# Nothing is taken from /usr/share/doc or /usr/share/man, which slim
# installations leave out.
packages=(libwine:i386 gcc-mingw-w64-i686-win32-runtime mingw-w64-i686-dev libz-mingw-w64
  binutils-mingw-w64-i686 sox espeak-ng espeak-ng-data imagemagick imagemagick-6.q16
  base-files libpython3.11-stdlib)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" = 0 ] || { echo "make-sample: missing ${missing[*]}; run as root or install them" >&2; exit 1; }
  echo "make-sample: installing ${missing[*]}" >&2
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
  echo "make-sample: $out is not empty" >&2
  exit 1
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

wine_pe=/usr/lib/i386-linux-gnu/wine/i386-windows
mingw_gcc=/usr/lib/gcc/i686-w64-mingw32/12-win32
mingw_lib=/usr/i686-w64-mingw32/lib
speech_data=/usr/lib/x86_64-linux-gnu/espeak-ng-data
licenses=/usr/share/common-licenses

need() {
  local f
  for f in "$@"; do
    [ -f "$f" ] || { echo "make-sample: $f is missing (package not installed as expected?)" >&2; exit 1; }
  done
}

# pe SOURCE DEST: a Windows program or DLL stripped of symbols and debugging
# sections, as a product ships it.
pe() {
  need "$1"
  mkdir -p "$(dirname "$out/$2")"
  i686-w64-mingw32-strip --strip-all -o "$out/$2" "$1"
}

# text SOURCE DEST: a text file as Windows editors keep it (Windows-1252, CRLF).
text() {
  mkdir -p "$(dirname "$out/$2")"
  if [ "$1" = - ]; then cat; else need "$1"; cat "$1"; fi |
    iconv -f UTF-8 -t CP1252//TRANSLIT | sed 's/$/\r/' >"$out/$2"
}

# copy SOURCE DEST: taken as it is.
copy() {
  need "$1"
  mkdir -p "$(dirname "$out/$2")"
  cp "$1" "$out/$2"
}

# Programs and libraries.
pe "$wine_pe/hostname.exe" Setup.exe
pe "$wine_pe/wordpad.exe" APP/ZELVOPAD.EXE
pe "$wine_pe/comctl32.dll" APP/COMCTL32.DLL
pe "$wine_pe/cabinet.dll" APP/CABINET.DLL
pe "$wine_pe/expand.exe" APP/TOOLS/EXPAND.EXE
pe "$mingw_gcc/libgcc_s_dw2-1.dll" APP/RUNTIME/libgcc_s_dw2-1.dll
pe "$mingw_gcc/libstdc++-6.dll" APP/RUNTIME/libstdc++-6.dll
pe "$mingw_lib/libwinpthread-1.dll" APP/RUNTIME/libwinpthread-1.dll
pe "$mingw_lib/zlib1.dll" APP/RUNTIME/zlib1.dll
pe "$wine_pe/msacm32.drv" APP/DRIVERS/MSACM32.DRV

# Binary data: speech dictionaries and phoneme tables, code page tables.
for lang in en de fr; do
  copy "$speech_data/${lang}_dict" "DATA/LANG/${lang^^}.DIC"
done
copy "$speech_data/phontab" DATA/LANG/PHONTAB.BIN
copy "$speech_data/phonindex" DATA/LANG/PHONINDX.BIN
copy "$speech_data/intonations" DATA/LANG/INTONATE.BIN
copy /usr/share/wine/nls/c_1252.nls DATA/CP1252.NLS
copy /usr/share/wine/nls/c_437.nls DATA/CP437.NLS

# Text.
text "$licenses/GPL-2" LICENSE.TXT
text "$licenses/LGPL-2.1" DOCS/LGPL.TXT
text "$licenses/Apache-2.0" DOCS/APACHE.TXT
text "$licenses/MPL-2.0" "DOCS/Third Party/MPL.TXT"
text "$licenses/GPL-3" "DOCS/Third Party/GPL3.TXT"
text "$licenses/GFDL-1.3" DOCS/FDL.TXT
text /usr/share/wine/wine.inf DATA/DEFAULTS.INF
# (sox ends --help-effect with status 1)
{ sox --help; sox --help-effect all || true; } 2>/dev/null | text - DOCS/MANUAL.TXT
text /usr/lib/python3.11/tarfile.py APP/SCRIPTS/ARCHIVE.PY
text /usr/lib/python3.11/argparse.py APP/SCRIPTS/OPTIONS.PY
text - README.TXT <<'EOF'
Zelvo Sample Application 4.0
============================

Thank you for choosing the Zelvo Sample Application. This folder holds the
files of a complete installation: the program and its libraries in APP,
language data in DATA, the documentation in DOCS and the sounds and pictures
in MEDIA.

Start Setup.exe to install. The program needs 32 MB of free space.

Contents
  APP\ZELVOPAD.EXE     the editor
  APP\RUNTIME\         run-time libraries
  APP\SCRIPTS\         scripts the editor runs
  DATA\LANG\           dictionaries for three languages
  DOCS\MANUAL.TXT      the reference manual
  MEDIA\SOUND\         spoken help in English and German, music
  MEDIA\PICTURES\      pictures for the welcome screens
EOF
text - SETUP.INI <<'EOF'
[Setup]
Product=Zelvo Sample Application
Version=4.0
DefaultDir=C:\Programme\Zelvo
Languages=de,en

[Files]
App=APP\*.*
Data=DATA\*.*
Docs=DOCS\*.*
Media=MEDIA\*.*

[Shortcuts]
Zelvo Pad=APP\ZELVOPAD.EXE
Readme=README.TXT
EOF
: >"$out/DATA/EMPTY.DAT"

# Sound: speech from the text above (16-bit mono), a stereo version with the
# voice placed left of centre, and synthesised music (16-bit stereo).
mkdir -p "$out/MEDIA/SOUND/VOICE" "$out/MEDIA/SOUND/MUSIC"
speak() {  # speak VOICE TEXTFILE WAV
  espeak-ng -v "$1" -s 150 -f "$2" -w "$3"
}
sed -n '4,/^in MEDIA/p' "$out/README.TXT" | tr -d '\r' >"$out/.speech-en.txt"
cat >"$out/.speech-de.txt" <<'EOF'
Willkommen bei Zelvo. Dieses Programm installiert die Beispielanwendung auf
Ihrem Rechner. Bitte schliessen Sie alle anderen Programme, bevor Sie
fortfahren. Die Installation dauert nur wenige Minuten. Am Ende finden Sie
die Anwendung im Startmenue unter Zelvo.
EOF
speak en "$out/.speech-en.txt" "$out/MEDIA/SOUND/VOICE/WELCOME.WAV"
speak de "$out/.speech-de.txt" "$out/MEDIA/SOUND/VOICE/WILLKOMM.WAV"
rm -f "$out"/.speech-*.txt
sox -R "$out/MEDIA/SOUND/VOICE/WELCOME.WAV" -r 44100 -b 16 -c 2 "$out/MEDIA/SOUND/INTRO.WAV" \
  trim 0 5 remix 1v0.9 1v0.5 reverb 30
sox -R -n -r 44100 -b 16 -c 2 "$out/MEDIA/SOUND/MUSIC/THEME.WAV" \
  synth 5 pluck C3 pluck G3 pluck E4 pluck C5 \
  tremolo 3 30 fade q 0.1 5 1 gain -6 remix 1,2v0.5 3,4v0.5
sox -R -n -r 22050 -b 16 -c 1 "$out/MEDIA/SOUND/CHIME.WAV" synth 0.8 sine 880 sine 1320 fade q 0 0.8 0.6 gain -8
sox -R -n -r 22050 -b 8 -c 1 "$out/MEDIA/SOUND/CLICK.WAV" synth 0.05 square 1200 fade q 0 0.05 0.04

# Pictures: 24-bit and 8-bit (palette) bitmaps from ImageMagick's built-in
# images, no compression inside the files.
mkdir -p "$out/MEDIA/PICTURES/SMALL"
bmp24() { convert "$@" -type TrueColor -compress None "BMP3:$out/MEDIA/PICTURES/$dest"; }
bmp8() { convert "$@" +dither -colors 256 -type Palette -compress None "BMP3:$out/MEDIA/PICTURES/$dest"; }
dest=WELCOME.BMP bmp24 logo:
dest=BACKDROP.BMP bmp24 -size 384x288 tile:granite: -modulate 100,60
dest=WIZARD.BMP bmp8 wizard:
dest=BANNER.BMP bmp8 logo: -resize 496x60! -quantize RGB
dest=SMALL/ROSE.BMP bmp24 rose:
dest=SMALL/CHECKER.BMP bmp8 -size 128x128 pattern:checkerboard
dest=SMALL/NETSCAPE.BMP bmp8 netscape:

# Already compressed: icons as a package ships them, one picture as PNG
# without time stamps, two texts through gzip.
mkdir -p "$out/MEDIA/ARCHIVE"
copy /usr/share/icons/hicolor/192x192/apps/display-im6.q16.png MEDIA/ARCHIVE/ICON192.PNG
copy /usr/share/icons/hicolor/128x128/apps/display-im6.q16.png MEDIA/ARCHIVE/ICON128.PNG
gzip -9n <"$out/DOCS/MANUAL.TXT" >"$out/MEDIA/ARCHIVE/MANUAL.GZ"
convert wizard: -define png:exclude-chunks=date,time,tIME "PNG:$out/MEDIA/ARCHIVE/WIZARD.PNG"
gzip -9n <"$out/DATA/DEFAULTS.INF" >"$out/MEDIA/ARCHIVE/DEFAULTS.GZ"

find "$out" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# The manifest: sums of every file by path, then compared with the recorded one.
sums() { (cd "$out" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
versions() {
  local p
  for p in "${packages[@]}"; do echo "# $p $(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || echo none)"; done
}
count=$(find "$out" -type f | wc -l)
size=$(find "$out" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
echo "make-sample: $out: $size bytes in $count files" >&2
if [ -n "${ZELVO_SAMPLE_MANIFEST:-}" ]; then
  { versions; sums; } >"$ZELVO_SAMPLE_MANIFEST"
  echo "make-sample: manifest written to $ZELVO_SAMPLE_MANIFEST" >&2
  exit 0
fi
if [ ! -f "$manifest" ]; then
  echo "make-sample: warning: no $manifest to compare with" >&2
  exit 0
fi
difference=$(mktemp)
trap 'rm -f "$difference"' EXIT
if diff <(grep -v '^#' "$manifest") <(sums) >"$difference" 2>&1; then
  echo "make-sample: every file matches $(basename "$manifest")" >&2
else
  changed=$(grep -c '^>' "$difference" || true)
  echo "make-sample: warning: $changed files differ from $(basename "$manifest"); the sample is still usable," >&2
  echo "make-sample: warning: but figures measured on it are not comparable with recorded ones." >&2
  versions | while read -r _ p v; do
    was=$(awk -v p="$p" '$1 == "#" && $2 == p { print $3 }' "$manifest")
    [ "$was" = "$v" ] || echo "make-sample: warning: $p is $v here; the sums were made with ${was:-none}" >&2
  done
  sed -n 's/^> [0-9a-f]*  \.\//make-sample: warning: differs: /p' "$difference" >&2
fi
