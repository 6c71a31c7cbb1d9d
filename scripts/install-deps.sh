#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; does nothing
# for packages already there. Run as root (or through sudo).
set -euo pipefail

packages=(
  cmake ninja-build make g++ pkg-config python3 dpkg-dev
  # the Debian package is checked as Debian checks packages (tests/install)
  lintian
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev zlib1g-dev
  # the engine's unit tests as 32-bit code (build/host32), GoogleTest from source
  g++-multilib googletest
  g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 mingw-w64-i686-dev
  clang libclang-rt-14-dev
  wine wine32:i386 xvfb xauth xdotool x11-utils imagemagick openbox
  # the Japanese locale's sources, compiled by the code page 932 Wine test
  locales
  osslsigncode openssl nsis gzip xz-utils zstd zopfli
  # a second reader of the installer's icon and version record (tests)
  icoutils
  # scripts/make-sample.sh takes the sample package's files from these
  sox espeak-ng espeak-ng-data gcc-mingw-w64-i686-win32-runtime libz-mingw-w64
  # peers of the decoding benchmark (bench/decode): libdeflate, zlib for the
  # cross toolchain, whole-process timing
  libdeflate-dev libz-mingw-w64-dev hyperfine
  # peer of the reading benchmark (bench/read: 7z l, 7z t, 7z x) and of the
  # packing benchmark (bench/pack: 7z a -mx9)
  p7zip-full
  # the packing benchmark's peers on several threads (pigz -9 -p N, 7zz -mx9 -mmtN)
  pigz 7zip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null; then exec sudo "$0" "$@"; fi
  echo "install-deps: missing ${missing[*]}; run as root" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}" >&2
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
