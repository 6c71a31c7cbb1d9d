#!/usr/bin/env bash
# cli_test.sh ZELVO MODE [ARG]: the zelvo command end to end.
#   roundtrip LEVEL  the sample package through pack + test + list + extract
#   steps            image + compress + embed equals pack; descriptor + decompress
#   hostile          a table of bad inputs: each gives its exit code and a message
#   signed           an installer signed afterwards still verifies and tests intact
#   signed-wine      a signed installer still runs under Wine and unpacks its files
#   wine ZELVO_EXE   zelvo.exe under Wine packs the same bytes as zelvo
set -uo pipefail
zelvo=$1
mode=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-cli-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect CODE FRAGMENT -- command...: exit code CODE and FRAGMENT on stderr.
expect() {
  local code=$1 fragment=$2
  shift 3
  local err
  err=$("$@" 2>&1 >/dev/null)
  local rc=$?
  [ "$rc" = "$code" ] || fail "$* exited $rc, expected $code: $err"
  [ -z "$fragment" ] || grep -qF -- "$fragment" <<<"$err" || fail "$*: message lacks '$fragment': $err"
  grep -qi 'segmentation\|core dumped\|abort' <<<"$err" && fail "$* crashed: $err"
  return 0
}

corpus=${ZELVO_CORPUS:-}

# sign IN OUT: Authenticode signature with a self-signed test certificate.
sign() {
  [ -f "$work/cert.pem" ] ||
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zelvo test signer" \
      -keyout "$work/key.pem" -out "$work/cert.pem" -addext "extendedKeyUsage=codeSigning" 2>/dev/null ||
    fail "making the test certificate"
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Zelvo test" \
    -in "$1" -out "$2" >/dev/null || fail "signing"
}

# waitFor SECONDS CMD...: polls CMD until it succeeds; 1 on timeout.
waitFor() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}

# A private X display and a fresh Wine prefix below $work.
startWine() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  trap 'wineserver -k 2>/dev/null; kill $xvfb 2>/dev/null; chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
  waitFor 60 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")" WINEPREFIX=$work/prefix WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot -i >/dev/null 2>&1 || fail "wineboot"
  wineserver -w
}

# osslsigncode verify prints the checksum, and a warning when it is wrong.
checksumRight() {
  grep -q 'PE checksum' <<<"$1" && ! grep -qi 'invalid PE checksum' <<<"$1"
}

case $mode in
roundtrip)
  level=$3
  [ -d "$corpus" ] || { echo "no sample package (ZELVO_CORPUS)"; exit 1; }
  "$zelvo" pack "$corpus" -o "$work/setup.exe" --level "$level" -q || fail "pack at level $level"
  "$zelvo" test "$work/setup.exe" -q || fail "test at level $level"
  entries=$("$zelvo" list "$work/setup.exe" | wc -l)
  files=$(find "$corpus" -type f | wc -l)
  [ "$entries" = "$files" ] || fail "list shows $entries entries for $files files"
  "$zelvo" extract "$work/setup.exe" -o "$work/out" -q || fail "extract at level $level"
  diff -r "$corpus" "$work/out" >/dev/null || fail "extracted files differ from the source at level $level"
  ;;

steps)
  src=$work/src
  mkdir -p "$src/sub"
  printf 'MZ' >"$src/Setup.exe"
  seq 1 20000 >"$src/sub/numbers.txt"
  : >"$src/sub/empty"
  "$zelvo" pack "$src" -o "$work/packed.exe" --level 4 -q || fail "pack"
  "$zelvo" image "$src" -o "$work/image" -q || fail "image"
  "$zelvo" compress "$work/image" -o "$work/descriptor" --level 4 -q || fail "compress"
  "$zelvo" embed "$work/descriptor" -o "$work/embedded.exe" || fail "embed"
  cmp -s "$work/packed.exe" "$work/embedded.exe" || fail "image + compress + embed differs from pack"
  "$zelvo" descriptor "$work/packed.exe" -o "$work/descriptor2" || fail "descriptor"
  cmp -s "$work/descriptor" "$work/descriptor2" || fail "descriptor gives other bytes than compress"
  "$zelvo" decompress "$work/descriptor2" -o "$work/image2" || fail "decompress"
  cmp -s "$work/image" "$work/image2" || fail "decompress gives other bytes than image"
  # The same folder packs to the same bytes when packed again.
  "$zelvo" pack "$src" -o "$work/again.exe" --level 4 -q
  cmp -s "$work/packed.exe" "$work/again.exe" || fail "packing twice differs"
  # A descriptor cut short still decompresses, with the bytes it has.
  head -c 100 "$work/descriptor" >"$work/short"
  "$zelvo" decompress "$work/short" -o "$work/short.image" 2>/dev/null
  [ "$(stat -c %s "$work/short.image")" = "$(stat -c %s "$work/image")" ] || fail "short descriptor: image of the wrong size"
  "$zelvo" list "$work/packed.exe" >"$work/list"
  grep -qE '^ +108894  [0-9A-F]{8}  sub\\numbers\.txt$' "$work/list" || fail "list line: $(cat "$work/list")"
  # A damaged last entry: extract stops there with the entries before it
  # written, as the installer does.
  cp "$work/image" "$work/bad.image"
  printf 'X' | dd of="$work/bad.image" bs=1 seek=$(($(stat -c %s "$work/image") - 1)) conv=notrunc status=none
  "$zelvo" compress "$work/bad.image" -o "$work/bad.descriptor" -q && "$zelvo" embed "$work/bad.descriptor" -o "$work/bad.exe" ||
    fail "making the damaged installer"
  expect 1 "entry 3 (sub\\numbers.txt)" -- "$zelvo" extract "$work/bad.exe" -o "$work/partial"
  [ -f "$work/partial/Setup.exe" ] && [ -f "$work/partial/sub/empty" ] && [ ! -e "$work/partial/sub/numbers.txt" ] ||
    fail "extract of a damaged installer: $(cd "$work/partial" && find . -type f)"
  [ "$("$zelvo" constants | grep -c '^PackageSeed=0x[0-9A-F]\{8\}$\|^KeyAddend=0x[0-9A-F]\{8\}$')" = 2 ] ||
    fail "constants"
  "$zelvo" --version | grep -q '^zelvo [0-9]' || fail "--version"
  for c in pack list test extract image compress decompress embed descriptor constants; do
    "$zelvo" "$c" --help >/dev/null || fail "$c --help"
  done
  ;;

hostile)
  src=$work/src
  mkdir -p "$src"
  printf 'MZ' >"$src/Setup.exe"
  seq 1 5000 >"$src/data.txt"
  "$zelvo" pack "$src" -o "$work/good.exe" -q || fail "pack"
  good=$work/good.exe
  size=$(stat -c %s "$good")
  : >"$work/empty.exe"
  head -c $((size - 700)) "$good" >"$work/truncated.exe"
  head -c 200 "$good" >"$work/headers-only.exe"
  cp "$good" "$work/flipped.exe"
  # One byte inside the payload, near its end (the section is the file's tail).
  printf '\x55' | dd of="$work/flipped.exe" bs=1 seek=$((size - 2000)) conv=notrunc status=none
  printf 'plain text, no installer\n' >"$work/text.exe"
  stub=$(dirname "$zelvo")/zelvo-stub.exe
  printf 'ABCDEFGH' >"$work/not-a-descriptor"
  printf '\0\0\0\0\0\0\0\x80' >"$work/huge-descriptor"

  for cmd in test list; do
    expect 1 "no MZ" -- "$zelvo" "$cmd" "$work/empty.exe"
    expect 1 "no MZ" -- "$zelvo" "$cmd" "$work/text.exe"
    expect 1 "passes the end" -- "$zelvo" "$cmd" "$work/truncated.exe"
    expect 1 "not an installer" -- "$zelvo" "$cmd" "$work/headers-only.exe"
    expect 1 "damaged" -- "$zelvo" "$cmd" "$work/flipped.exe"
    expect 1 "no .zelvo section" -- "$zelvo" "$cmd" "$stub"
    expect 3 "missing.exe" -- "$zelvo" "$cmd" "$work/missing.exe"
  done
  expect 1 "damaged" -- "$zelvo" extract "$work/flipped.exe" -o "$work/x1"
  # list decodes only as far as the entry table: damage in the data after
  # it is test's to find.
  mkdir -p "$work/large"
  printf 'MZ' >"$work/large/Setup.exe"
  head -c 3000000 /dev/urandom >"$work/large/noise.bin"
  "$zelvo" pack "$work/large" -o "$work/large.exe" --level 1 -q || fail "pack large"
  printf '\x55' | dd of="$work/large.exe" bs=1 seek=$(($(stat -c %s "$work/large.exe") - 2000)) conv=notrunc status=none
  [ "$("$zelvo" list "$work/large.exe" | grep -c 'noise.bin$')" = 1 ] || fail "list of an installer damaged after its table"
  expect 1 "entry 2 (noise.bin)" -- "$zelvo" test "$work/large.exe"
  expect 1 "passes the end" -- "$zelvo" extract "$work/truncated.exe" -o "$work/x2"
  expect 1 "no .zelvo section" -- "$zelvo" descriptor "$stub" -o "$work/d"
  expect 1 "allocate" -- "$zelvo" decompress "$work/huge-descriptor" -o "$work/i"
  expect 1 "not a descriptor" -- "$zelvo" embed "$work/not-a-descriptor" -o "$work/e.exe"
  expect 1 "already carries" -- "$zelvo" pack "$src" -o "$work/twice.exe" --stub "$good"
  expect 1 "no MZ" -- "$zelvo" pack "$src" -o "$work/twice.exe" --stub "$work/text.exe"

  # Two entries that Windows takes for one file: made by renaming one entry
  # of a good image and sealing its checksums again.
  mkdir -p "$work/clash"
  printf 'MZ' >"$work/clash/Setup.exe"
  printf 'one' >"$work/clash/README.TXS"
  printf 'two' >"$work/clash/README.TXT"
  "$zelvo" image "$work/clash" -o "$work/clash.img" -q || fail "image of the clash folder"
  seed=$("$zelvo" constants | sed -n 's/^PackageSeed=//p')
  python3 - "$work/clash.img" "$seed" <<'PY' || fail "renaming an entry"
import struct, sys, zlib
path, seed = sys.argv[1], int(sys.argv[2], 16)
image = bytearray(open(path, 'rb').read())
at = image.index(b'README.TXS\0')
image[at:at + 10] = b'readme.txt'
def crc(data):  # the package checksum: no inversion before or after
    return ~zlib.crc32(bytes(data), ~seed & 0xFFFFFFFF) & 0xFFFFFFFF
length, offset = struct.unpack_from('<II', image, 32)
struct.pack_into('<I', image, 40, crc(image[offset:offset + length]))
struct.pack_into('<I', image, 0, crc(image[4:52]))
open(path, 'wb').write(image)
PY
  "$zelvo" compress "$work/clash.img" -o "$work/clash.d" -q || fail "compress the clash image"
  "$zelvo" embed "$work/clash.d" -o "$work/clash.exe" || fail "embed the clash image"
  expect 1 "entry 1 (readme.txt) and entry 2 (README.TXT) name the same file on Windows" -- "$zelvo" test "$work/clash.exe"
  # A code page that maps ordinary bytes to '/', '.' or '\' would take names out of DIR.
  expect 2 "leave ASCII unchanged" -- "$zelvo" extract "$good" --codepage 500 -o "$work/x500"
  [ -e "$work/x500" ] && fail "extract --codepage 500 wrote something"

  # Output that cannot be written.
  expect 3 "nodir/out.exe" -- "$zelvo" pack "$src" -o "$work/nodir/out.exe"
  mkdir -p "$work/blocked"
  printf 'x' >"$work/blocked/Setup.exe"
  expect 3 "blocked/Setup.exe" -- "$zelvo" extract "$good" -o "$work/blocked/Setup.exe"

  # Source folders the stub or Windows could not take.
  bad() { rm -rf "$work/bad"; mkdir -p "$work/bad"; printf 'MZ' >"$work/bad/Setup.exe"; }
  bad; printf x >"$work/bad/CON";               expect 3 "CON" -- "$zelvo" pack "$work/bad" -o "$work/o.exe"
  bad; printf x >"$work/bad/trailing.";         expect 3 "trailing." -- "$zelvo" pack "$work/bad" -o "$work/o.exe"
  bad; printf x >"$work/bad/what?";             expect 3 "what?" -- "$zelvo" pack "$work/bad" -o "$work/o.exe"
  bad; printf x >"$work/bad/$(printf '\xe6\x97\xa5')"; expect 3 "code page 1252" -- "$zelvo" pack "$work/bad" -o "$work/o.exe"
  bad; ln -s /etc/passwd "$work/bad/passwd";    expect 3 "outside" -- "$zelvo" pack "$work/bad" -o "$work/o.exe"
  bad; mkfifo "$work/bad/fifo";                 expect 3 "special" -- "$zelvo" pack "$work/bad" -o "$work/o.exe"
  expect 3 "not a folder" -- "$zelvo" pack "$work/missing-dir" -o "$work/o.exe"

  # Accepted with a warning; an empty folder and a deep tree pack and come back.
  mkdir -p "$work/emptydir"
  expect 0 "no Setup.exe" -- "$zelvo" pack "$work/emptydir" -o "$work/empty-pkg.exe"
  expect 0 "" -- "$zelvo" test "$work/empty-pkg.exe"
  deep=$work/deep
  path=$deep
  for i in $(seq 1 70); do path=$path/d$i; done
  mkdir -p "$path" && printf 'bottom' >"$path/leaf.txt" && : >"$deep/zero"
  expect 0 "259" -- "$zelvo" pack "$deep" -o "$work/deep.exe"
  "$zelvo" extract "$work/deep.exe" -o "$work/deep-out" -q && diff -r "$deep" "$work/deep-out" >/dev/null ||
    fail "deep tree round trip"
  # A code page other than the default comes back from the installer
  # itself; --codepage still overrides it, and embed records it as pack does.
  cyr=$(printf '\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt')  # Privet.txt in Cyrillic
  bad; printf x >"$work/bad/$cyr"
  "$zelvo" pack "$work/bad" -o "$work/cyr.exe" --codepage 1251 2>/dev/null | grep -q "code page 1251" ||
    fail "pack summary does not name code page 1251"
  "$zelvo" list "$work/cyr.exe" | grep -qF "  $cyr" || fail "list without --codepage: $("$zelvo" list "$work/cyr.exe")"
  "$zelvo" list "$work/cyr.exe" --codepage 1252 | grep -qF "$(printf '\xc3\x8f\xc3\xb0')" ||
    fail "list --codepage 1252 does not override the recorded code page"
  "$zelvo" extract "$work/cyr.exe" -o "$work/cyr-out" -q && [ -f "$work/cyr-out/$cyr" ] ||
    fail "extract without --codepage: $(ls "$work/cyr-out")"
  "$zelvo" image "$work/bad" -o "$work/cyr.image" --codepage 1251 -q 2>/dev/null &&
    "$zelvo" compress "$work/cyr.image" -o "$work/cyr.descriptor" -q &&
    "$zelvo" embed "$work/cyr.descriptor" -o "$work/cyr-steps.exe" --codepage 1251 &&
    cmp -s "$work/cyr.exe" "$work/cyr-steps.exe" || fail "image + compress + embed --codepage differs from pack"

  # Usage errors.
  expect 2 "" -- "$zelvo"
  expect 2 "" -- "$zelvo" frobnicate
  expect 2 "" -- "$zelvo" pack "$src"
  expect 2 "" -- "$zelvo" pack "$src" -o "$work/o.exe" --level 10
  expect 2 "not a single-byte" -- "$zelvo" pack "$src" -o "$work/o.exe" --codepage 932
  ;;

signed)
  src=$work/src
  mkdir -p "$src"
  printf 'MZ' >"$src/Setup.exe"
  seq 1 5000 >"$src/data.txt"
  "$zelvo" pack "$src" -o "$work/setup.exe" -q || fail "pack"
  sign "$work/setup.exe" "$work/signed.exe"
  out=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed.exe" 2>&1) || fail "verify: $out"
  checksumRight "$out" || fail "PE checksum after signing: $out"
  "$zelvo" test "$work/signed.exe" -q || fail "zelvo test on the signed installer"
  "$zelvo" descriptor "$work/signed.exe" -o "$work/d1" && "$zelvo" descriptor "$work/setup.exe" -o "$work/d2" &&
    cmp -s "$work/d1" "$work/d2" || fail "signed installer carries another descriptor"
  # The unsigned installer's own checksum is right too.
  out=$(osslsigncode verify -in "$work/setup.exe" 2>&1)
  checksumRight "$out" || fail "PE checksum of the packed installer: $out"
  expect 1 "signed" -- "$zelvo" pack "$src" -o "$work/o.exe" --stub "$work/signed.exe"
  ;;

signed-wine)
  [ -d "$corpus" ] || { echo "no sample package (ZELVO_CORPUS)"; exit 1; }
  src=$work/src
  mkdir -p "$src/Docs"
  cp "$corpus/Setup.exe" "$src/"         # a small console program that ends by itself
  cp "$corpus/README.TXT" "$src/Docs/"
  "$zelvo" pack "$src" -o "$work/setup.exe" -q || fail "pack"
  sign "$work/setup.exe" "$work/signed.exe"
  startWine
  WINEDEBUG=-all,+msgbox timeout 300 wine "$work/signed.exe" 2>"$work/wine.err" || fail "the signed installer failed"
  grep -q MSGBOX_OnInit "$work/wine.err" && fail "the signed installer showed a message box"
  target=$WINEPREFIX/drive_c/users/$(id -un)/Temp/Zelvo.40
  diff -r "$src" "$target" >/dev/null || fail "the signed installer did not unpack its files"
  ;;

wine)
  exe=$3
  [ -d "$corpus" ] || { echo "no sample package (ZELVO_CORPUS)"; exit 1; }
  export WINEPREFIX=$work/prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
  "$zelvo" pack "$corpus" -o "$work/linux.exe" --level 6 -q || fail "pack on Linux"
  cp "$exe" "$work/zelvo.exe"
  cp "$(dirname "$exe")/zelvo-stub.exe" "$work/zelvo-stub.exe"
  (cd "$work" && wine zelvo.exe pack "Z:${corpus//\//\\}" -o windows.exe --level 6 -q) ||
    fail "pack under Wine"
  cmp -s "$work/linux.exe" "$work/windows.exe" || fail "zelvo.exe packs other bytes than zelvo"
  # Names outside ASCII come through the platform's own conversion.
  mkdir -p "$work/names/Gr$(printf '\xc3\xbc')n"
  printf 'MZ' >"$work/names/Setup.exe"
  printf 'x' >"$work/names/Gr$(printf '\xc3\xbc')n/$(printf '\xe2\x82\xac') und $(printf '\xc3\x9f').txt"
  "$zelvo" pack "$work/names" -o "$work/names-linux.exe" -q 2>/dev/null || fail "pack names on Linux"
  (cd "$work" && wine zelvo.exe pack names -o names-windows.exe -q 2>/dev/null) || fail "pack names under Wine"
  cmp -s "$work/names-linux.exe" "$work/names-windows.exe" || fail "zelvo.exe converts names differently"
  (cd "$work" && wine zelvo.exe test linux.exe -q) || fail "zelvo.exe test"
  wineserver -k 2>/dev/null || true
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac

[ "$failures" = 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: $mode ${3:-}"
