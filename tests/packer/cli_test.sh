#!/usr/bin/env bash
# cli_test.sh ZELVO MODE [ARG]: the zelvo command end to end.
#   roundtrip LEVEL  the sample package through pack + test + list + extract
#   steps            image + compress + embed equals pack; descriptor + decompress
#   hostile          a table of bad inputs: each gives its exit code and a message
#   commandline      a table of command lines with their exit codes and messages
#   pack-safety      pack never replaces or packs a file the user has
#   memory           out of memory in pack, on one thread or many, is a message
#   report           list --json, diff and test --against
#   manual           the manual page names every command and every option --help shows
#   deployment       pack's options for unattended runs: recorded only when given,
#                    shown by list and list --json, refused when they cannot be
#   branding         --icon, --version-info, --file-version, --product-version:
#                    read back by list and by wrestool; bad icons and values refused
#   signed           an installer signed afterwards still verifies and tests intact
#   signed-wine      a signed installer still runs under Wine and unpacks its files
#   wine ZELVO_EXE   zelvo.exe under Wine packs the same bytes as zelvo and extracts
#                    the same files; an installer truncated while read
set -uo pipefail
zelvo=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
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

# expectOut CODE PATTERN -- command...: exit code CODE and a line of standard
# output matching the extended regular expression PATTERN ("" for none).
expectOut() {
  local code=$1 pattern=$2
  shift 3
  local out
  out=$("$@" 2>/dev/null)
  local rc=$?
  [ "$rc" = "$code" ] || fail "$* exited $rc, expected $code"
  if [ -z "$pattern" ]; then
    [ -z "$out" ] || fail "$*: printed '$out', expected nothing"
  else
    grep -qE -- "$pattern" <<<"$out" || fail "$*: output lacks /$pattern/: $out"
  fi
  return 0
}

corpus=${ZELVO_CORPUS:-}

# program FILE: the least that is taken for a Windows program (MZ, and
# e_lfanew leading to the PE signature).
program() {
  { printf 'MZ'; head -c 58 /dev/zero; printf '\x40\0\0\0PE\0\0'; } >"$1"
}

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
  "$(dirname "$0")/../support/wine_map_ports.sh" || fail "the prefix's ports could not be mapped to files"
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
  program "$src/Setup.exe"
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
  # names as this host writes paths, to be pasted into a shell
  grep -qE '^ +108894  [0-9A-F]{8}  sub/numbers\.txt$' "$work/list" || fail "list line: $(cat "$work/list")"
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
  program "$src/Setup.exe"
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
    expect 1 "no .zelvo section" -- "$zelvo" "$cmd" "$stub"
    expect 3 "missing.exe" -- "$zelvo" "$cmd" "$work/missing.exe"
  done
  # Damage in the data: list reads only the table, test and extract see it.
  expect 1 "damaged" -- "$zelvo" test "$work/flipped.exe"
  expect 1 "damaged" -- "$zelvo" extract "$work/flipped.exe" -o "$work/x1"
  # list decodes only as far as the entry table: damage in the data after
  # it is test's to find.
  mkdir -p "$work/large"
  program "$work/large/Setup.exe"
  head -c 3000000 /dev/urandom >"$work/large/noise.bin"
  "$zelvo" pack "$work/large" -o "$work/large.exe" --level 1 -q || fail "pack large"
  printf '\x55' | dd of="$work/large.exe" bs=1 seek=$(($(stat -c %s "$work/large.exe") - 2000)) conv=notrunc status=none
  [ "$("$zelvo" list "$work/large.exe" | grep -c 'noise.bin$')" = 1 ] || fail "list of an installer damaged after its table"
  expect 1 "entry 2 (noise.bin)" -- "$zelvo" test "$work/large.exe"
  expect 1 "passes the end" -- "$zelvo" extract "$work/truncated.exe" -o "$work/x2"
  expect 1 "no .zelvo section" -- "$zelvo" descriptor "$stub" -o "$work/d"
  expect 1 "more than its 0-byte payload can make" -- "$zelvo" decompress "$work/huge-descriptor" -o "$work/i"
  [ -z "$(find "$work" -maxdepth 1 -name '.i.*')" ] && [ ! -e "$work/i" ] || fail "a refused decompress left a file"
  expect 1 "not a descriptor" -- "$zelvo" embed "$work/not-a-descriptor" -o "$work/e.exe"
  expect 1 "already carries" -- "$zelvo" pack "$src" -o "$work/twice.exe" --stub "$good"
  expect 1 "not a zelvo installer stub" -- "$zelvo" pack "$src" -o "$work/twice.exe" --stub "$work/text.exe"

  # Two entries that Windows takes for one file: made by renaming one entry
  # of a good image and sealing its checksums again.
  mkdir -p "$work/clash"
  printf 'MZ' >"$work/clash/Setup.exe"
  printf 'one' >"$work/clash/README.TXS"
  printf 'two' >"$work/clash/README.TXT"
  "$zelvo" image "$work/clash" -o "$work/clash.img" -q || fail "image of the clash folder"
  seed=$("$zelvo" constants | sed -n 's/^PackageSeed=//p')
  rename=$(cd "$(dirname "$0")/../support" && pwd)/rename_entries.py
  python3 "$rename" "$work/clash.img" "$seed" 'README.TXS=readme.txt' || fail "renaming an entry"
  "$zelvo" compress "$work/clash.img" -o "$work/clash.d" -q || fail "compress the clash image"
  "$zelvo" embed "$work/clash.d" -o "$work/clash.exe" || fail "embed the clash image"
  expect 1 "entry 1 (readme.txt) and entry 2 (README.TXT) name the same file on Windows" -- "$zelvo" test "$work/clash.exe"

  # test tells what the installer makes of names its own checks let through:
  # a name Windows refuses stops it with its copy error; without Setup.exe
  # at the top it starts nothing; a path too long for a typical temporary
  # folder fails there.
  renamed() { # FOLDER INSTALLER OLD=NEW...
    local folder=$1 out=$2
    shift 2
    "$zelvo" image "$folder" -o "$out.img" -q -f 2>/dev/null && python3 "$rename" "$out.img" "$seed" "$@" &&
      "$zelvo" compress "$out.img" -o "$out.d" -q -f && "$zelvo" embed "$out.d" -o "$out" -q -f
  }
  mkdir -p "$work/names"
  program "$work/names/Setup.exe"
  printf 'q' >"$work/names/aQb"
  for c in '?' '<' '>' '*' '|' '"'; do
    renamed "$work/names" "$work/names.exe" "aQb=a${c}b" || fail "renaming aQb to a${c}b"
    expect 1 "entry 2 (a${c}b): name contains '${c}', which Windows forbids; the installer cannot write it and stops there with its copy error" -- \
      "$zelvo" test "$work/names.exe"
  done
  mkdir -p "$work/inner/Setup.exe"
  printf 'inner' >"$work/inner/Setup.exe/inner.txt"
  "$zelvo" pack "$work/inner" -o "$work/inner.exe" -q 2>/dev/null || fail "pack of Setup.exe\\inner.txt"
  expect 0 "no Setup.exe at the top; the installer unpacks its files and starts nothing" -- "$zelvo" test "$work/inner.exe"
  long=$work/long/$(printf 'd%.0s' {1..200})/$(printf 'e%.0s' {1..200})
  mkdir -p "$long"
  program "$work/long/Setup.exe"
  printf 'x' >"$long/$(printf 'f%.0s' {1..20})"
  printf 'x' >"$long/$(printf 'g%.0s' {1..80})"
  "$zelvo" pack "$work/long" -o "$work/long.exe" -q 2>/dev/null || fail "pack of long names"
  expect 0 "its path passes 259 characters below a typical temporary folder" -- "$zelvo" test "$work/long.exe"
  expect 0 "too long for the installer's path buffer below a typical temporary folder" -- "$zelvo" test "$work/long.exe"

  # A folder a holding x81 and a file named a and the byte 0x81: told apart
  # in the listing, and in JSON by the bytes of the name that is no text.
  mkdir -p "$work/twins/a"
  program "$work/twins/Setup.exe"
  printf '1' >"$work/twins/a/x81"
  printf '2' >"$work/twins/aZ"
  renamed "$work/twins" "$work/twins.exe" 'aZ=a\x81' || fail "renaming aZ"
  [ "$("$zelvo" list "$work/twins.exe" | sed -E 's/^ *[0-9]+ +[0-9A-F]+ +//' | sort -u | wc -l)" = 3 ] ||
    fail "list shows two entries alike: $("$zelvo" list "$work/twins.exe")"
  "$zelvo" list --json "$work/twins.exe" | python3 -c '
import json, sys
entries = json.load(sys.stdin)["entries"]
told = {(e["name"], e.get("name_bytes")) for e in entries}
assert len(told) == 3, entries
assert ("a\\x81", None) in told and ("a\\x81", "6181") in told, entries
' || fail "list --json does not tell a\\x81 from a and the byte 0x81: $("$zelvo" list --json "$work/twins.exe")"
  # A code page that maps ordinary bytes to '/', '.' or '\' would take names out of DIR.
  expect 2 "leave ASCII unchanged" -- "$zelvo" extract "$good" --codepage 500 -o "$work/x500"
  [ -e "$work/x500" ] && fail "extract --codepage 500 wrote something"

  # Output that cannot be written.
  expect 3 "nodir/out.exe" -- "$zelvo" pack "$src" -o "$work/nodir/out.exe"
  mkdir -p "$work/blocked"
  printf 'x' >"$work/blocked/Setup.exe"
  # A file where the folder is: the same words as diff's and pack's.
  expect 3 "blocked/Setup.exe: not a folder" -- "$zelvo" extract "$good" -o "$work/blocked/Setup.exe"
  expect 3 "blocked/Setup.exe: not a folder" -- "$zelvo" extract "$good" -o "$work/blocked/Setup.exe/sub"
  expect 3 "blocked/Setup.exe: not a folder" -- "$zelvo" diff "$good" "$work/blocked/Setup.exe"

  # Source folders the stub or Windows could not take.
  bad() { rm -rf "$work/bad"; mkdir -p "$work/bad"; program "$work/bad/Setup.exe"; }
  bad; printf x >"$work/bad/CON";               expect 3 "CON" -- "$zelvo" pack "$work/bad" -o "$work/o.exe"
  bad; printf x >"$work/bad/trailing.";         expect 3 "trailing." -- "$zelvo" pack "$work/bad" -o "$work/o.exe"
  bad; printf x >"$work/bad/what?";             expect 3 "what?" -- "$zelvo" pack "$work/bad" -o "$work/o.exe"
  bad; printf x >"$work/bad/$(printf '\xe6\x97\xa5')"; expect 3 "code page 1252" -- "$zelvo" pack "$work/bad" -o "$work/o.exe"
  bad; ln -s /etc/passwd "$work/bad/passwd";    expect 3 "outside" -- "$zelvo" pack "$work/bad" -o "$work/o.exe"
  bad; mkfifo "$work/bad/fifo";                 expect 3 "special" -- "$zelvo" pack "$work/bad" -o "$work/o.exe"
  # A real folder: every problem of the scan told in one run, then their number.
  cyr=$(printf '\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt')  # Privet.txt in Cyrillic
  bad; mkdir -p "$work/bad/doc/a" "$work/bad/doc/b" "$work/bad/obj"
  ln -s nowhere "$work/bad/doc/a/dangling1"; ln -s missing "$work/bad/doc/b/dangling2"
  ln -s ping "$work/bad/pong"; ln -s pong "$work/bad/ping"
  printf 1 >"$work/bad/README"; printf 2 >"$work/bad/readme"; printf 3 >"$work/bad/doc/NUL.txt"
  printf 4 >"$work/bad/$cyr"; printf 5 >"$work/bad/obj/x.o"; printf 6 >"$work/bad/doc/a/keep.txt"
  "$zelvo" pack "$work/bad" -o "$work/o.exe" >/dev/null 2>"$work/scan.err"
  [ $? = 3 ] || fail "a folder with problems: not exit 3"
  for line in "doc/a/dangling1: symbolic link that leads nowhere" "doc/b/dangling2: symbolic link that leads nowhere" \
    "ping: symbolic link makes a loop" "pong: symbolic link makes a loop" "readme: Windows does not tell its name from" \
    "doc/NUL.txt: name NUL is a device on Windows" "$cyr: name has a character that code page 1252 cannot represent" \
    "try --codepage 1251" "zelvo: 7 files cannot be packed as they are"; do
    grep -qF -- "$line" "$work/scan.err" || fail "pack of a folder with problems does not tell '$line': $(cat "$work/scan.err")"
  done
  # --exclude (repeatable, the path inside the package) and
  # --skip-broken-links (a warning each) make it pack; --strict refuses.
  keep=(--exclude 'p?ng' --exclude readme --exclude 'doc/NUL.*' --exclude obj/ --codepage 1251)
  expect 0 "doc/b/dangling2: symbolic link that leads nowhere; skipped" -- \
    "$zelvo" pack "$work/bad" -o "$work/kept.exe" "${keep[@]}" --skip-broken-links
  [ "$("$zelvo" pack "$work/bad" -o "$work/kept2.exe" "${keep[@]}" --skip-broken-links 2>&1 >/dev/null | grep -c 'leads nowhere; skipped')" = 2 ] ||
    fail "--skip-broken-links does not tell each link it leaves out"
  [ "$("$zelvo" list "$work/kept.exe" | awk '{ print $3 }' | sort | tr '\n' ' ')" = "README Setup.exe doc/a/keep.txt $cyr " ] ||
    fail "--exclude: $("$zelvo" list "$work/kept.exe")"
  expect 3 "with --strict" -- "$zelvo" pack "$work/bad" -o "$work/strict.exe" "${keep[@]}" --skip-broken-links --strict
  expectOut 0 "the same as" -- "$zelvo" diff "$work/kept.exe" "$work/bad" --exclude 'p?ng' --exclude readme \
    --exclude 'doc/NUL.*' --exclude obj/ --exclude 'dangling?'
  expectOut 4 "only in $work/bad: obj/x.o" -- "$zelvo" test "$work/kept.exe" --against "$work/bad" \
    --exclude 'p?ng' --exclude readme --exclude 'doc/NUL.*' --exclude 'dangling?' 
  expect 3 "missing-dir: No such file or directory" -- "$zelvo" pack "$work/missing-dir" -o "$work/o.exe"
  expect 3 "data.txt: not a folder" -- "$zelvo" pack "$src/data.txt" -o "$work/o.exe"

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
  expect 2 "is a multi-byte code page" -- "$zelvo" pack "$src" -o "$work/o.exe" --codepage 932
  ;;

commandline)
  src=$work/src
  mkdir -p "$src/sub" "$work/here"
  program "$src/Setup.exe"
  seq 1 3000 >"$src/sub/data.txt"
  "$zelvo" pack "$src" -o "$work/a.exe" -q || fail "pack"
  a=$work/a.exe
  # a byte of the compressed stream near its start changed: the table itself
  # decodes wrong, wherever the compressor put its blocks
  "$zelvo" descriptor "$a" -o "$work/bad.descriptor" -q || fail "descriptor"
  printf '\x55' | dd of="$work/bad.descriptor" bs=1 seek=40 conv=notrunc status=none
  "$zelvo" embed "$work/bad.descriptor" -o "$work/bad.exe" -q || fail "embed"
  one=$work/one
  mkdir -p "$one" && program "$one/Setup.exe"
  names=$work/names
  mkdir -p "$names" && program "$names/Setup.exe"
  for n in 1 2 3; do printf x >"$names/$(printf 'Gr\xc3\xbc%s' $n)"; done
  printf 'not a program' >"$work/fake-setup.exe"
  mkdir -p "$work/noprogram" && cp "$work/fake-setup.exe" "$work/noprogram/Setup.exe"

  # Usage: named, with zelvo's prefix, exit 2.
  expect 2 "zelvo: unknown command 'frobnicate'" -- "$zelvo" frobnicate
  expect 2 "zelvo: unknown command 'frobnicate'" -- "$zelvo" -q frobnicate
  expect 2 "zelvo: unknown command 'frobnicate'" -- "$zelvo" help frobnicate
  expect 2 "zelvo: --level: 'abc' is not a number" -- "$zelvo" pack "$src" -o "$work/o.exe" --level abc
  expect 2 "zelvo: --level: 10 is outside 0 (store) to 9 (best)" -- "$zelvo" pack "$src" -o "$work/o.exe" --level 10
  expect 2 "zelvo: --codepage: 'x' is not a number" -- "$zelvo" list "$a" --codepage x
  expect 2 "is a multi-byte code page" -- "$zelvo" pack "$src" -o "$work/o.exe" --codepage 932
  expect 2 "zelvo: --output is required" -- "$zelvo" pack "$src"
  expect 2 "zelvo: the following argument was not expected: --bogus" -- "$zelvo" list "$a" --bogus
  expect 2 "zelvo: no command given" -- "$zelvo"
  # Level options as typed: each message names what was typed, never a
  # spelling zelvo made of it.
  expect 2 "zelvo: -19: no such level" -- "$zelvo" pack "$src" -o "$work/o.exe" -19
  expect 2 "zelvo: -T: -1 is outside 0 to 1024" -- "$zelvo" pack "$src" -o "$work/o.exe" -T -1
  expect 2 "zelvo: --threads: 'x' is not a number" -- "$zelvo" pack "$src" -o "$work/o.exe" --threads x
  expect 2 "zelvo: -9: list does not compress" -- "$zelvo" list "$a" -9
  expect 2 "zelvo: --level 3: list does not compress" -- "$zelvo" list "$a" --level 3
  expect 2 "zelvo: --level: 10 is outside" -- "$zelvo" pack "$src" -o "$work/o.exe" -9 --level=10
  expect 2 "zelvo: --level needs a value" -- "$zelvo" pack "$src" -o "$work/o.exe" --level
  # A source folder that cannot be read, in the system's words (as root,
  # through an unprivileged user where setpriv can switch to one).
  mkdir -p "$work/locked" && chmod 755 "$work" && chmod 000 "$work/locked"
  if [ "$(id -u)" != 0 ]; then
    expect 3 "locked: cannot list folder: Permission denied" -- "$zelvo" pack "$work/locked" -o "$work/o.exe"
  elif command -v setpriv >/dev/null &&
    setpriv --reuid=65534 --regid=65534 --clear-groups "$zelvo" --version >/dev/null 2>&1 &&
    setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$(dirname "$zelvo")/zelvo-stub.exe"; then
    expect 3 "locked: cannot list folder: Permission denied" -- \
      setpriv --reuid=65534 --regid=65534 --clear-groups "$zelvo" pack "$work/locked" -o "$work/o.exe"
  fi
  chmod 755 "$work/locked"
  # Help and version on standard output, the program's name in usage lines.
  expectOut 0 "^Usage: zelvo \[OPTIONS\] SUBCOMMAND" -- "$zelvo" help
  expectOut 0 "^Usage: zelvo pack \[OPTIONS\] SOURCE_DIR" -- "$zelvo" help pack
  expectOut 0 "^  --level N +0 \(store\) to 9 \(best\), default 6" -- "$zelvo" pack --help
  expectOut 0 "^  INSTALLER \.\.\. +Installers" -- "$zelvo" help list
  "$zelvo" help list | grep -qE 'REQUIRED|\.\.\. \.\.\.' && fail "help list: $("$zelvo" help list)"
  "$zelvo" help list | grep -qE -- "--verbose +First the installer's version record and icon" ||
    fail "help list does not tell what -v shows: $("$zelvo" help list)"
  for c in test diff compress decompress embed descriptor; do
    "$zelvo" help "$c" | grep -q -- '--verbose' && fail "$c offers -v, which does nothing there"
  done
  expectOut 0 "^zelvo [0-9]+\.[0-9]+" -- "$zelvo" -V
  # -q before and after the command; -v names each file.
  expectOut 0 "" -- "$zelvo" -q test "$a"
  expectOut 0 "" -- "$zelvo" test "$a" -q
  expectOut 0 '^sub/data\.txt$' -- "$zelvo" pack "$src" -o "$work/v.exe" -v
  expectOut 0 '^sub/data\.txt$' -- "$zelvo" extract "$a" -o "$work/v" -v
  # -0 ... -9 are --level.
  "$zelvo" pack "$src" -o "$work/l0.exe" -q -0 && "$zelvo" pack "$src" -o "$work/level0.exe" -q --level 0 &&
    "$zelvo" pack "$src" -o "$work/l9.exe" -q -9 && "$zelvo" pack "$src" -o "$work/level9.exe" -q --level=9 ||
    fail "packing with -0, -9"
  cmp -s "$work/l0.exe" "$work/level0.exe" && cmp -s "$work/l9.exe" "$work/level9.exe" &&
    ! cmp -s "$work/l0.exe" "$work/l9.exe" || fail "-0 and -9 are not --level 0 and 9"
  # The last level given counts, however spelled and wherever it stands;
  # --fast is 1 and --best 9.
  "$zelvo" pack "$src" -o "$work/l1.exe" -q -1 || fail "packing with -1"
  for levels in "l9: -1 -9" "l9: --level 3 -9" "l9: --best" "l9: -9 --level=0 --best" "l1: --fast" "l1: -9 -1" \
    "l0: --best -T 2 --level 0" "l9: BEFORE -9"; do
    want=${levels%%:*} options=${levels#*: }
    if [ "${options%% *}" = BEFORE ]; then
      "$zelvo" ${options#BEFORE } pack "$src" -o "$work/lx.exe" -q -f
    else
      # shellcheck disable=SC2086
      "$zelvo" pack "$src" -o "$work/lx.exe" -q -f $options
    fi
    cmp -s "$work/lx.exe" "$work/$want.exe" || fail "pack $options does not pack as $want"
  done
  # -o -: the data on standard output, every message on standard error; the
  # steps chained through pipes make what pack makes.
  "$zelvo" pack "$src" -o - >"$work/stdout.exe" 2>"$work/stdout.err" || fail "pack -o -"
  cmp -s "$work/stdout.exe" "$a" || fail "pack -o - gives other bytes than pack -o FILE"
  grep -q "^standard output: 2 files, " "$work/stdout.err" || fail "pack -o -: summary: $(cat "$work/stdout.err")"
  "$zelvo" image "$src" -o - 2>/dev/null | "$zelvo" compress - -o - 2>/dev/null | "$zelvo" embed - -o - 2>/dev/null \
    >"$work/piped.exe" && cmp -s "$work/piped.exe" "$a" || fail "image | compress | embed through -o - differs from pack"
  "$zelvo" descriptor "$a" -o - 2>/dev/null | "$zelvo" decompress - -o - -q >"$work/piped.image" &&
    "$zelvo" image "$src" -o "$work/src.image" -q && cmp -s "$work/piped.image" "$work/src.image" ||
    fail "descriptor | decompress through -o - differs from image"
  expect 2 "extract -o -: extract writes files below a folder, not to standard output" -- \
    env -C "$work" "$zelvo" extract "$a" -o -
  [ ! -e "$work/-" ] && [ ! -e "$src/-" ] || fail "-o - wrote a file or folder named -"
  # Level 0 stores: the descriptor is the image and a few bytes.
  "$zelvo" compress "$work/src.image" -o "$work/stored.descriptor" -0 -q || fail "compress -0"
  [ $(($(stat -c %s "$work/stored.descriptor") - $(stat -c %s "$work/src.image"))) -le 64 ] ||
    fail "level 0 does not store: $(stat -c %s "$work/stored.descriptor") bytes for $(stat -c %s "$work/src.image")"
  # Several installers and standard input; the worst exit code counts.
  expectOut 0 "^standard input: intact, 2 files" -- "$zelvo" test - <"$a"
  expectOut 0 "intact" -- "$zelvo" test "$a" "$a"
  expect 1 "bad.exe: damaged" -- "$zelvo" test "$a" "$work/bad.exe" "$a"
  expect 3 "missing.exe" -- "$zelvo" test "$work/bad.exe" "$work/missing.exe" "$a"
  expectOut 1 "^$work/a.exe:$" -- "$zelvo" list "$a" "$work/bad.exe"
  [ "$("$zelvo" list - <"$a" | wc -l)" = 2 ] || fail "list - reads standard input"
  # extract without -o writes into the current folder.
  (cd "$work/here" && "$zelvo" extract ../a.exe -q) && cmp -s "$src/sub/data.txt" "$work/here/sub/data.txt" ||
    fail "extract without -o"
  # -k leaves existing files alone, tells each, writes the rest, exit 3.
  mkdir -p "$work/keep/sub" && printf 'mine' >"$work/keep/sub/data.txt"
  expect 3 "keep/sub/data.txt: exists; left as it is" -- "$zelvo" extract "$a" -o "$work/keep" -k
  [ "$(cat "$work/keep/sub/data.txt")" = mine ] && cmp -s "$src/Setup.exe" "$work/keep/Setup.exe" ||
    fail "extract -k"
  expect 0 "" -- "$zelvo" extract "$a" -o "$work/keep" -q
  cmp -s "$src/sub/data.txt" "$work/keep/sub/data.txt" || fail "extract without -k replaces files"
  # Summaries: grammatical, sizes grouped, the share of the input.
  expectOut 0 "one.exe: 1 file, [0-9,]+ bytes, [0-9]+\.[0-9] % of 68, " -- "$zelvo" pack "$one" -o "$work/one.exe"
  expectOut 0 "intact, 1 file, 68 bytes$" -- "$zelvo" test "$work/one.exe"
  expectOut 0 ": 1 file, 68 bytes written below " -- "$zelvo" extract "$work/one.exe" -o "$work/one-out"
  expectOut 0 "a.exe: intact, 2 files, 13,961 bytes$" -- "$zelvo" test "$a"
  "$zelvo" descriptor "$a" -o "$work/a.descriptor" -q || fail "descriptor"
  expectOut 0 "^$work/e.exe: [0-9,]+ bytes, the stub's [0-9,]+ and a descriptor of [0-9,]+, names in code page 1252$" -- \
    "$zelvo" embed "$work/a.descriptor" -o "$work/e.exe"
  expectOut 0 "^$work/d: descriptor of [0-9,]+ bytes, unpacks to [0-9,]+$" -- "$zelvo" descriptor "$a" -o "$work/d"
  expectOut 0 "^$work/i: image [0-9,]+ bytes from [0-9,]+, not verified, [0-9.]+ s$" -- \
    "$zelvo" decompress "$work/d" -o "$work/i"
  # --depfile: every file packed and every folder read, escaped for make,
  # each also an empty rule; nothing when pack fails.
  mkdir -p "$work/dep/a b"
  program "$work/dep/Setup.exe"
  printf 1 >"$work/dep/a b/x#1.txt"
  "$zelvo" pack "$work/dep" -o "$work/dep.exe" --depfile "$work/dep.d" -q || fail "pack --depfile"
  [ "$(head -n1 "$work/dep.d")" = "$work/dep.exe: \\" ] || fail "depfile target: $(head -n1 "$work/dep.d")"
  for dep in "$work/dep" "$work/dep/a\\ b" "$work/dep/Setup.exe" "$work/dep/a\\ b/x\\#1.txt"; do
    grep -qxF "  $dep \\" "$work/dep.d" || grep -qxF "  $dep" "$work/dep.d" || fail "depfile lacks $dep: $(cat "$work/dep.d")"
    grep -qxF "$dep:" "$work/dep.d" || fail "depfile has no empty rule for $dep"
  done
  # as make reads it: up to date, then out of date once a file is removed
  printf '%s:\n\t@echo packing\ninclude %s\n' "$work/dep.exe" "$work/dep.d" >"$work/Makefile"
  [ -z "$(make -s -C "$work" -f Makefile "$work/dep.exe" 2>&1)" ] || fail "make takes a fresh installer for out of date"
  rm "$work/dep/a b/x#1.txt"
  [ "$(make -s -C "$work" -f Makefile "$work/dep.exe" 2>&1)" = packing ] ||
    fail "make does not take the installer for out of date once a file is removed"
  expect 3 "" -- "$zelvo" pack "$work/nodir" -o "$work/dep2.exe" --depfile "$work/dep2.d"
  [ ! -e "$work/dep2.d" ] || fail "a failed pack wrote its depfile"
  # Warnings folded by kind; --strict makes them errors and writes nothing.
  expect 0 "zelvo: warning: 3 names outside ASCII " -- "$zelvo" pack "$names" -o "$work/names.exe"
  [ "$("$zelvo" pack "$names" -o "$work/names2.exe" 2>&1 >/dev/null | grep -c warning)" = 1 ] ||
    fail "a warning kind told more than once"
  expect 0 "Setup.exe: not a Windows program" -- "$zelvo" pack "$work/noprogram" -o "$work/np.exe"
  expect 3 "with --strict" -- "$zelvo" pack "$work/noprogram" -o "$work/strict.exe" --strict
  expect 3 "zelvo: error: " -- "$zelvo" pack "$names" -o "$work/strict.exe" --strict
  [ ! -e "$work/strict.exe" ] || fail "--strict wrote an installer"
  ;;

pack-safety)
  src=$work/src
  mkdir -p "$src/sub"
  program "$src/Setup.exe"
  seq 1 5000 >"$src/data.txt"
  cp "$src/data.txt" "$work/data.copy"
  # An output inside SOURCE_DIR, however it is named, is refused and no
  # source file changes.
  ln -s "$src" "$work/link"
  expect 3 "inside the folder being packed" -- "$zelvo" pack "$src" -o "$src/data.txt"
  expect 3 "inside the folder being packed" -- "$zelvo" pack "$src" -o "$src/sub/../new.exe"
  expect 3 "inside the folder being packed" -- "$zelvo" pack "$src" -o "$work/link/sub/new.exe"
  expect 3 "inside the folder being packed" -- "$zelvo" image "$src" -o "$src/image" -f
  (cd "$src" && expect 3 "inside the folder being packed" -- "$zelvo" pack . -o setup.exe)
  cmp -s "$src/data.txt" "$work/data.copy" || fail "a source file was replaced"
  [ "$(find "$src" -type f | wc -l)" = 2 ] || fail "files appeared in the source: $(find "$src")"
  # An existing output stays without -f, for every command that writes one.
  "$zelvo" pack "$src" -o "$work/good.exe" -q || fail "pack"
  "$zelvo" image "$src" -o "$work/image" -q || fail "image"
  printf 'keep' >"$work/out"
  for cmd in "pack $src" "image $src" "compress $work/image" "decompress $work/good.exe" "descriptor $work/good.exe" \
    "embed $work/out"; do
    # shellcheck disable=SC2086
    expect 3 "out: exists; give -f (--force) to replace it" -- "$zelvo" $cmd -o "$work/out"
  done
  [ "$(cat "$work/out")" = keep ] || fail "an existing output was replaced without -f"
  chmod 751 "$work/out"
  expect 0 "" -- "$zelvo" pack "$src" -o "$work/out" -f -q
  "$zelvo" test "$work/out" -q || fail "the installer written with -f"
  [ "$(stat -c %a "$work/out")" = 751 ] || fail "-f changed the mode of the replaced file: $(stat -c %a "$work/out")"
  # An output that is not a regular file (here a named pipe; a device such
  # as /dev/null alike) is written into, not replaced by a file of its name.
  "$zelvo" descriptor "$work/good.exe" -o "$work/good.descriptor" || fail "descriptor"
  mkfifo "$work/pipe"
  timeout 60 cat "$work/pipe" >"$work/from-pipe" &
  reader=$!
  expect 0 "" -- "$zelvo" decompress "$work/good.descriptor" -o "$work/pipe" -f
  wait "$reader" || fail "reading the named pipe"
  [ -p "$work/pipe" ] || fail "the named pipe was replaced by a file"
  cmp -s "$work/image" "$work/from-pipe" || fail "decompress into a named pipe gave other bytes than image"
  # An output that is a symbolic link: the file it leads to is replaced, the
  # links stay (a chain, a relative one, one whose file does not exist yet,
  # one to a named pipe, and one through /proc as /dev/stdout is, with
  # standard output on a file and on a pipe).
  mkdir -p "$work/links/far"
  printf 'old' >"$work/links/far/target.exe"
  ln -s far/target.exe "$work/links/one"
  ln -s "$work/links/one" "$work/links/two"
  ln -s far/new.exe "$work/links/dangling"
  mkfifo "$work/links/far/pipe"
  ln -s far/pipe "$work/links/to-pipe"
  ln -s /proc/self/fd/1 "$work/links/stdout"
  expect 0 "" -- "$zelvo" pack "$src" -o "$work/links/two" -f -q
  "$zelvo" test "$work/links/far/target.exe" -q || fail "the file behind two links does not hold the installer"
  expect 0 "" -- "$zelvo" image "$src" -o "$work/links/dangling" -f -q
  cmp -s "$work/image" "$work/links/far/new.exe" || fail "the file a dangling link names was not made"
  timeout 60 cat "$work/links/far/pipe" >"$work/links/from-pipe" &
  reader=$!
  expect 0 "" -- "$zelvo" image "$src" -o "$work/links/to-pipe" -f -q
  wait "$reader" || fail "reading the named pipe behind a link"
  cmp -s "$work/image" "$work/links/from-pipe" || fail "image through a link to a named pipe gave other bytes"
  "$zelvo" image "$src" -o "$work/links/stdout" -f -q >"$work/links/captured" || fail "image -o a link to stdout"
  cmp -s "$work/image" "$work/links/captured" || fail "image -o a link to stdout on a file gave other bytes"
  "$zelvo" image "$src" -o "$work/links/stdout" -f -q | cat >"$work/links/piped" || fail "image -o stdout | cat"
  cmp -s "$work/image" "$work/links/piped" || fail "image -o a link to stdout on a pipe gave other bytes"
  for link in one two dangling to-pipe stdout; do
    [ -L "$work/links/$link" ] || fail "the link $link was replaced"
  done
  [ -p "$work/links/far/pipe" ] || fail "the named pipe behind a link was replaced"
  ln -s loop "$work/links/loop"
  ln -s "$work/links/far" "$work/links/folder"
  expect 3 "loop: cannot write: Too many levels of symbolic links" -- "$zelvo" image "$src" -o "$work/links/loop" -f
  expect 3 "folder: is a folder" -- "$zelvo" image "$src" -o "$work/links/folder" -f
  [ -z "$(find "$work/links" -name '*.tmp')" ] || fail "temporary files left beside links: $(find "$work/links" -name '*.tmp')"
  # The temporary file: not a fixed name someone else's file may have, none
  # left behind, and a new output gets the mode the umask gives.
  printf 'theirs' >"$work/new.exe.part"
  (umask 027 && "$zelvo" pack "$src" -o "$work/new.exe" -q) || fail "pack beside a .part file"
  [ "$(cat "$work/new.exe.part")" = theirs ] || fail "someone's new.exe.part was taken"
  [ "$(stat -c %a "$work/new.exe")" = 640 ] || fail "mode of a new output under umask 027: $(stat -c %a "$work/new.exe")"
  leftovers=$(find "$work" -maxdepth 1 -name '*.tmp')
  [ -z "$leftovers" ] || fail "temporary files left: $leftovers"
  # --stub takes only a zelvo stub: a valid program without the stub's
  # marker resource is refused, by pack and embed alike; its version
  # record, which the maker may change, does not count.
  stub=$(dirname "$zelvo")/zelvo-stub.exe
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); m = b"zelvo-stub"
assert d.count(m) == 1; open(sys.argv[2], "wb").write(d.replace(m, b"other-stub"))' \
    "$stub" "$work/other-stub.exe" || fail "making the other stub"
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); m = "zelvo-stub.exe".encode("utf-16-le")
assert m in d; open(sys.argv[2], "wb").write(d.replace(m, "renamed-st.exe".encode("utf-16-le")))' \
    "$stub" "$work/renamed-stub.exe" || fail "making the renamed stub"
  "$zelvo" pack "$src" -o "$work/renamed.exe" -q --stub "$work/renamed-stub.exe" ||
    fail "a stub whose version record names another file is refused"
  expect 1 "other-stub.exe: not a zelvo installer stub" -- "$zelvo" pack "$src" -o "$work/o1.exe" --stub "$work/other-stub.exe"
  "$zelvo" descriptor "$work/good.exe" -o "$work/descriptor" || fail "descriptor"
  expect 1 "not a zelvo installer stub" -- "$zelvo" embed "$work/descriptor" -o "$work/o2.exe" --stub "$work/other-stub.exe"
  for notepad in /usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe /usr/lib/wine/i386-windows/notepad.exe; do
    [ -f "$notepad" ] && expect 1 "not a zelvo installer stub" -- "$zelvo" pack "$src" -o "$work/o3.exe" --stub "$notepad"
  done
  [ ! -e "$work/o1.exe" ] && [ ! -e "$work/o2.exe" ] && [ ! -e "$work/o3.exe" ] || fail "an installer made from another program"
  # A standard output that cannot take what is written: exit 3 and a message.
  if [ -w /dev/full ]; then
    for cmd in "list $work/good.exe" "list --json $work/good.exe" "test $work/good.exe" "constants" \
      "pack $src -o $work/full.exe -f" "image $src -o $work/full.img -f" "help" "help pack" "--version"; do
      # shellcheck disable=SC2086
      err=$("$zelvo" $cmd 2>&1 >/dev/full)
      rc=$?
      [ "$rc" = 3 ] && grep -q "zelvo: standard output: cannot write: No space left on device" <<<"$err" ||
        fail "$cmd >/dev/full: exit $rc: $err"
    done
  fi
  ;;

memory)
  # Out of memory is a message and exit 3, never an abort, also when it
  # happens on a compression thread; nothing is written.
  src=$work/src
  mkdir -p "$src"
  program "$src/Setup.exe"
  for i in 1 2 3 4; do head -c 16M /dev/urandom >"$src/random$i.bin"; done
  # limited KIB CMD...: CMD with its address space limited to KIB KiB.
  limited() {
    local kib=$1
    shift
    bash -c 'ulimit -v "$0" && exec "$@"' "$kib" "$@"
  }
  # Too little for one thread: out of memory, nothing written.
  for threads in 1 16; do
    expect 3 "zelvo: out of memory" -- limited 100000 "$zelvo" pack "$src" -o "$work/setup.exe" -T "$threads" -q
  done
  [ ! -e "$work/setup.exe" ] || fail "an installer was written without the memory to make it"
  # Enough for one thread, not for sixteen: out of memory, or (where the
  # system gave fewer threads) an intact installer; never an abort.
  err=$(limited 200000 "$zelvo" pack "$src" -o "$work/setup.exe" -T 16 -q 2>&1)
  rc=$?
  if [ $rc = 0 ]; then
    "$zelvo" test "$work/setup.exe" -q || fail "the installer packed with little memory is not intact"
  else
    [ $rc = 3 ] && grep -qF "zelvo: out of memory" <<<"$err" && [ ! -e "$work/setup.exe" ] ||
      fail "pack -T 16 with little memory: exit $rc: $err"
  fi
  ;;

bounded)
  # test, extract, diff and list hold neither the image nor a whole file:
  # their peak resident memory stays far below the package's 88 MiB.
  # (Peaks are measured, not timed: a loaded machine changes times only.)
  src=$work/src
  mkdir -p "$src/sub"
  program "$src/Setup.exe"
  head -c 48M /dev/urandom >"$src/random.bin"
  head -c 20M /dev/urandom >"$src/sub/more.bin"
  cp "$src/sub/more.bin" "$src/copy.bin" # one block for both in the image
  "$zelvo" pack "$src" -o "$work/big.exe" --level 1 -q || fail "pack the big folder"
  # peak CMD...: the peak resident KiB of CMD and its exit code.
  peak() {
    python3 -c 'import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, r.returncode)' "$@"
  }
  for cmd in "test $work/big.exe" "extract $work/big.exe -o $work/out" "diff $work/big.exe $src" \
             "test $work/big.exe --against $src" "list $work/big.exe"; do
    read -r kib rc <<<"$(peak "$zelvo" $cmd)"
    [ "$rc" = 0 ] || fail "zelvo $cmd: exit $rc"
    [ "$kib" -lt 40000 ] || fail "zelvo $cmd: peak $kib KiB"
  done
  # pack --level 0 makes the stored stream in the image's own memory: about
  # the input once (88 MiB), not twice.
  read -r kib rc <<<"$(peak "$zelvo" pack "$src" -o "$work/stored.exe" --level 0 -q)"
  [ "$rc" = 0 ] && [ "$kib" -lt 125000 ] || fail "pack --level 0: exit $rc, peak $kib KiB"
  cmp "$src/random.bin" "$work/out/random.bin" && cmp "$src/copy.bin" "$work/out/copy.bin" &&
    cmp "$src/sub/more.bin" "$work/out/sub/more.bin" || fail "extract of the big installer"
  expect 0 "more than --max-size 1,048,576 allows" -- "$zelvo" test "$work/big.exe" --max-size 1M
  "$zelvo" test "$work/big.exe" 2>&1 >/dev/null | grep -q warning && fail "test warned about a plain installer"

  # 65,536 entries that point at one 64 MiB block: an installer that would
  # write 4 PiB. test checks the block once and warns; extract compares the
  # total with the free space and writes nothing.
  seed=$("$zelvo" constants | sed -n 's/^PackageSeed=//p')
  python3 - "$work/amp.img" "$seed" <<'PY' || fail "making the amplifying image"
import os, struct, sys, zlib
path, seed = sys.argv[1], int(sys.argv[2], 16)
def crc(data):  # the package checksum: no inversion before or after
    return ~zlib.crc32(data, ~seed & 0xFFFFFFFF) & 0xFFFFFFFF
count, block = 65536, 64 << 20
names = [b'f%05d' % i for i in range(count)]
table_length = sum(24 + len(n) + 1 for n in names) + 4
data_at = 52 + table_length
data = os.urandom(block)
data_crc = crc(data)
table = bytearray()
for n in names:
    table += struct.pack('<IIIIII', len(n) + 1, data_crc, block, data_at, 0, 0) + n + b'\0'
table += b'\0' * 4
header = bytearray(52)
header[4:26] = b'(c) by Quillabrandoth\0'
struct.pack_into('<IIII', header, 32, table_length, 52, crc(bytes(table)), data_at + block)
struct.pack_into('<I', header, 0, crc(bytes(header[4:52])))
with open(path, 'wb') as f:
    f.write(header + table + data)
PY
  "$zelvo" compress "$work/amp.img" -o "$work/amp.d" --level 1 -q || fail "compress the amplifying image"
  "$zelvo" embed "$work/amp.d" -o "$work/amp.exe" -q || fail "embed the amplifying image"
  expect 0 "more than 1,000 times the installer's" -- "$zelvo" test "$work/amp.exe"
  expect 0 "more than --max-size" -- "$zelvo" test "$work/amp.exe"
  expect 3 "free there; nothing written" -- "$zelvo" extract "$work/amp.exe" -o "$work/amp-out"
  [ -z "$(ls -A "$work/amp-out" 2>/dev/null)" ] || fail "extract of the amplifying installer wrote something"
  ;;

report)
  src=$work/src
  mkdir -p "$src/sub"
  program "$src/Setup.exe"
  seq 1 5000 >"$src/sub/data.txt"
  printf 'same' >"$src/a.txt"
  printf 'same' >"$src/b.txt"
  : >"$src/empty"
  printf 'green' >"$src/$(printf 'Gr\xc3\xbcn.txt')"
  "$zelvo" pack "$src" -o "$work/a.exe" -q 2>/dev/null || fail "pack"
  # --json: what each entry holds, checked against the files themselves.
  "$zelvo" list --json "$work/a.exe" >"$work/a.json" || fail "list --json"
  python3 - "$work/a.json" "$work/a.exe" "$src" <<'PY' || fail "list --json does not match the files"
import hashlib, json, os, sys
listing = json.load(open(sys.argv[1], encoding="utf-8"))
installer, src = sys.argv[2], sys.argv[3]
assert listing["sha256"] == hashlib.sha256(open(installer, "rb").read()).hexdigest(), "installer sha256"
assert listing["size"] == os.path.getsize(installer)
names = sorted(e["name"] for e in listing["entries"])
assert names == sorted(["Setup.exe", "a.txt", "b.txt", "empty", "sub\\data.txt", "Gr\u00fcn.txt"]), names
for e in listing["entries"]:
    assert e["path"] == e["name"].replace("\\", "/"), e  # the stored name, and the path as Linux writes it
    data = open(os.path.join(src, *e["name"].split("\\")), "rb").read()
    assert e["size"] == len(data) and e["sha256"] == hashlib.sha256(data).hexdigest(), e
    assert len(e["checksum"]) == 8 and int(e["checksum"], 16) >= 0, e
assert listing["files"] == 6 and listing["bytes"] == sum(e["size"] for e in listing["entries"])
PY
  [ "$("$zelvo" list --json "$work/a.exe" - <"$work/a.exe" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')" = 2 ] ||
    fail "list --json of two installers is not an array of two"
  expect 1 "no .zelvo section" -- "$zelvo" list --json "$(dirname "$zelvo")/zelvo-stub.exe"
  # diff and test --against: every difference named, exit 1 when any.
  expectOut 0 "the same as .*6 files" -- "$zelvo" diff "$work/a.exe" "$src"
  expectOut 0 "the same as" -- "$zelvo" test "$work/a.exe" --against "$src"
  cp -r "$src" "$work/changed"
  printf 'other' >"$work/changed/a.txt"
  rm "$work/changed/empty"
  printf 'new' >"$work/changed/sub/new.txt"
  "$zelvo" diff "$work/a.exe" "$work/changed" >"$work/diff.out" 2>&1
  rc=$?
  [ "$rc" = 1 ] || fail "diff of a changed folder exited $rc"
  for line in "differs: a.txt" "only in $work/a.exe: empty" "only in $work/changed: sub/new.txt"; do
    grep -qxF "$line" "$work/diff.out" || fail "diff lacks '$line': $(cat "$work/diff.out")"
  done
  [ "$(wc -l <"$work/diff.out")" = 3 ] || fail "diff reports more than the differences: $(cat "$work/diff.out")"
  # test --against: a difference (4) is told apart from damage (1) and from
  # a folder that cannot be read (3); with several installers the worst counts.
  expectOut 4 "^differs: a.txt$" -- "$zelvo" test "$work/a.exe" --against "$work/changed"
  cp "$work/a.exe" "$work/damaged.exe"
  printf '\x55' | dd of="$work/damaged.exe" bs=1 seek=$(($(stat -c %s "$work/a.exe") - 700)) conv=notrunc status=none
  expect 1 "damaged.exe" -- "$zelvo" test "$work/damaged.exe" --against "$src"
  expect 1 "damaged.exe" -- "$zelvo" test "$work/a.exe" "$work/damaged.exe" --against "$work/changed"
  expect 3 "nowhere" -- "$zelvo" test "$work/a.exe" --against "$work/nowhere"
  expect 3 "nowhere: No such file or directory" -- "$zelvo" diff "$work/a.exe" "$work/nowhere"
  ;;

deployment)
  src=$work/src
  mkdir -p "$src"
  program "$src/Setup.exe"
  printf 'data' >"$src/a.txt"
  # sections FILE: the names of the installer's sections.
  sections() {
    python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", d, 0x3C)[0]
n = struct.unpack_from("<H", d, pe + 6)[0]
t = pe + 24 + struct.unpack_from("<H", d, pe + 20)[0]
print(" ".join(d[t + 40 * i:t + 40 * i + 8].rstrip(b"\0").decode() for i in range(n)))
PY
  }
  "$zelvo" pack "$src" -o "$work/plain.exe" -q || fail "pack"
  case " $(sections "$work/plain.exe") " in *" .zelvop "*) fail "an installer without options has an options section" ;; esac
  [ "$("$zelvo" list "$work/plain.exe" | grep -c '^options:')" = 0 ] || fail "list shows options nobody gave"
  fixed="/S /D=C:\\Program Files\\M$(printf '\xc3\xbc')ller it's"
  "$zelvo" pack "$src" -o "$work/opt.exe" -q --pass-arguments --wait --silent --cleanup --arguments "$fixed" ||
    fail "pack with options"
  case " $(sections "$work/opt.exe") " in *" .zelvop "*) ;; *) fail "no options section" ;; esac
  want="options: --pass-arguments --wait --silent --cleanup --arguments '/S /D=C:\\Program Files\\M$(printf '\xc3\xbc')ller it'\\''s'"
  got=$("$zelvo" list "$work/opt.exe" | tail -n1)
  [ "$got" = "$want" ] || fail "list's last line is [$got], want [$want]"
  "$zelvo" test -q "$work/opt.exe" || fail "an installer with options does not test intact"
  check_json() {
    "$zelvo" list --json "$work/$1" | python3 -c '
import json, sys
o = json.load(sys.stdin)["options"]
flag = sys.argv[1] == "true"
want = {"pass_arguments": flag, "arguments": sys.argv[2], "wait": flag, "silent": flag, "cleanup": flag}
assert o == want, (o, want)' "$2" "$3" || fail "list --json options of $1"
  }
  check_json plain.exe false ""
  check_json opt.exe true "$fixed"
  # The fixed arguments go in the code page of the names, as Setup.exe reads them.
  "$zelvo" pack "$src" -o "$work/cp.exe" -q --codepage 1251 --arguments "$(printf '\xd0\xaf')" || fail "pack --codepage 1251"
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); assert b"\x01\x00\x00\x00\xdf" in d' "$work/cp.exe" ||
    fail "the fixed arguments are not in code page 1251"
  expect 2 "--cleanup requires --wait" -- "$zelvo" pack "$src" -o "$work/x.exe" --cleanup
  expect 2 "--arguments has a character that code page 1252 cannot represent" -- \
    "$zelvo" pack "$src" -o "$work/x.exe" --arguments "$(printf '\xce\xa9')"
  expect 2 "--arguments: 40000 bytes" -- "$zelvo" pack "$src" -o "$work/x.exe" --arguments "$(head -c 40000 /dev/zero | tr '\0' x)"
  [ -e "$work/x.exe" ] && fail "a refused pack wrote its output"
  # A damaged record is told, not shown.
  python3 - "$work/opt.exe" "$work/bad.exe" <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", d, 0x3C)[0]
n = struct.unpack_from("<H", d, pe + 6)[0]
t = pe + 24 + struct.unpack_from("<H", d, pe + 20)[0]
for i in range(n):
    s = t + 40 * i
    if d[s:s + 8].rstrip(b"\0") == b".zelvop":
        raw = struct.unpack_from("<I", d, s + 20)[0]
        d[raw + 4:raw + 8] = struct.pack("<I", 1 << 20)
open(sys.argv[2], "wb").write(d)
PY
  expect 1 "options record's arguments pass its end" -- "$zelvo" list "$work/bad.exe"
  ;;
manual)
  page=$(cd "$(dirname "$0")/../../packer/cli" && pwd)/zelvo.1
  text=$(sed 's/\\-/-/g' "$page")
  commands=$("$zelvo" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
  [ -n "$commands" ] || fail "no commands in zelvo --help"
  for c in $commands; do
    grep -qE "^\.(B|BI|BR) \"?$c( |\"|$)" <<<"$text" || fail "the manual page lacks the command $c"
    for o in $("$zelvo" "$c" --help | grep -oE '^  (-[A-Za-z0-9],)?--[a-z-]+' | tr ',' ' '); do
      grep -qF -- "$o" <<<"$text" || fail "the manual page lacks $c's option $o"
    done
  done
  # -0 ... -9 are not in --help's option list but are in the manual.
  grep -qF -- "-0" <<<"$text" || fail "the manual page lacks -0 ... -9"
  ;;

branding)
  src=$work/src
  mkdir -p "$src"
  program "$src/Setup.exe"
  seq 1 5000 >"$src/data.txt"
  # Four images, the largest stored as PNG, as icon tools make them.
  convert -size 256x256 xc:none -fill '#2a7' -draw 'circle 128,128 128,16' \
    -define icon:auto-resize=256,48,32,16 "$work/brand.ico" || fail "making the icon"
  "$zelvo" pack -q "$src" -o "$work/b.exe" --icon "$work/brand.ico" --version-info "ProductName=Fotobox Pro" \
    --version-info "CompanyName=Beispiel GmbH $(printf '\xc3\xa4')" --version-info "Comments=first" \
    --version-info "Comments=second" --file-version 2.3.4.5 --product-version 2.3 || fail "pack with the maker's identity"
  "$zelvo" test -q "$work/b.exe" || fail "the branded installer does not test intact"
  "$zelvo" list -v "$work/b.exe" >"$work/list" || fail "list -v"
  for line in "file version: 2.3.4.5" "product version: 2.3.0.0" "ProductName: Fotobox Pro" \
    "CompanyName: Beispiel GmbH $(printf '\xc3\xa4')" "Comments: second" "FileVersion: 2.3.4.5" \
    "ProductVersion: 2.3.0.0" "OriginalFilename: zelvo-stub.exe" "FileDescription: Zelvo! Installer" \
    "icon: 256x256 32-bit, 48x48 32-bit, 32x32 32-bit, 16x16 32-bit"; do
    grep -qxF "$line" "$work/list" || fail "list -v lacks '$line': $(cat "$work/list")"
  done
  [ "$("$zelvo" list "$work/b.exe" | wc -l)" = 2 ] || fail "list without -v shows more than the entries"
  "$zelvo" list --json "$work/b.exe" | python3 -c '
import json, sys
j = json.load(sys.stdin)
assert j["version"]["file_version"] == "2.3.4.5", j["version"]
assert j["version"]["strings"]["ProductName"] == "Fotobox Pro", j["version"]
assert j["version"]["strings"]["LegalCopyright"] == "Zelvo", j["version"]
assert [(i["width"], i["bits"]) for i in j["icon"]] == [(256, 32), (48, 32), (32, 32), (16, 32)], j["icon"]
' || fail "list --json does not show the version record and icon"
  # The stub's own icon, unbranded.
  "$zelvo" pack -q "$src" -o "$work/plain.exe" || fail "pack"
  "$zelvo" list -v "$work/plain.exe" | grep -qxF "icon: 32x32 4-bit, 16x16 4-bit" || fail "the stub's own icon"
  # A second reader of the resources: the icon group comes out as the file
  # that went in, the record holds the texts.
  if command -v wrestool >/dev/null; then
    wrestool -x -t 14 "$work/b.exe" -o "$work/back.ico" || fail "wrestool cannot extract the icon group"
    cmp -n "$(stat -c %s "$work/brand.ico")" "$work/brand.ico" "$work/back.ico" ||
      fail "the icon group is not the given icon"
    [ "$(wrestool -l -t 3 "$work/b.exe" | wc -l)" = 4 ] || fail "not four icon images: $(wrestool -l "$work/b.exe")"
    wrestool -x --raw -t 16 "$work/b.exe" | iconv -f UTF-16LE -t UTF-8 -c | tr '\0' '\n' | grep -q "Fotobox Pro" ||
      fail "wrestool finds no ProductName in the version record"
  else
    echo "note: no wrestool (icoutils); the second reader is skipped"
  fi
  # Files that are not icons, and values that are not right, are refused
  # before any work: even a missing SOURCE_DIR comes second.
  printf 'hello' >"$work/text.ico"
  cp "$work/brand.ico" "$work/cut.ico" && truncate -s 100 "$work/cut.ico"
  expect 1 "text.ico: not an icon file (no icon header)" -- "$zelvo" pack "$work/none" -o "$work/x.exe" --icon "$work/text.ico"
  expect 1 "cut.ico: damaged icon file (image 1 of 4 lies outside the file)" -- \
    "$zelvo" pack "$src" -o "$work/x.exe" --icon "$work/cut.ico"
  expect 3 "missing.ico" -- "$zelvo" pack "$src" -o "$work/x.exe" --icon "$work/missing.ico"
  expect 2 "--version-info: Productname is spelt ProductName" -- \
    "$zelvo" pack "$src" -o "$work/x.exe" --version-info Productname=x
  expect 2 "--version-info: '=x' is not KEY=VALUE" -- "$zelvo" pack "$src" -o "$work/x.exe" --version-info =x
  expect 2 "--version-info: 'ProductName' is not KEY=VALUE" -- "$zelvo" pack "$src" -o "$work/x.exe" --version-info ProductName
  expect 2 "--file-version: '1.2.3.4.5' is not a version A.B.C.D" -- "$zelvo" pack "$src" -o "$work/x.exe" --file-version 1.2.3.4.5
  expect 2 "--product-version: '70000' is not a version" -- "$zelvo" pack "$src" -o "$work/x.exe" --product-version 70000
  [ ! -e "$work/x.exe" ] || fail "an installer was written despite a refused option"
  # embed takes the same options.
  "$zelvo" descriptor "$work/plain.exe" -o "$work/d" || fail "descriptor"
  "$zelvo" embed "$work/d" -o "$work/e.exe" --version-info "ProductName=Fotobox Pro" --icon "$work/brand.ico" \
    --file-version 2.3.4.5 --product-version 2.3 --version-info "CompanyName=Beispiel GmbH $(printf '\xc3\xa4')" \
    --version-info "Comments=second" || fail "embed with the maker's identity"
  cmp -s "$work/e.exe" "$work/b.exe" || fail "embed and pack make different branded installers"
  ;;

signed)
  src=$work/src
  mkdir -p "$src"
  program "$src/Setup.exe"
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
  wineboot -i >/dev/null 2>&1 || fail "wineboot"
  "$(dirname "$0")/../support/wine_map_ports.sh" || fail "the prefix's ports could not be mapped to files"
  # one thread here, three there: neither the platform nor the thread count shows
  "$zelvo" pack "$corpus" -o "$work/linux.exe" --level 6 -T 1 -q || fail "pack on Linux"
  cp "$exe" "$work/zelvo.exe"
  cp "$(dirname "$exe")/zelvo-stub.exe" "$work/zelvo-stub.exe"
  (cd "$work" && wine zelvo.exe pack "Z:${corpus//\//\\}" -o windows.exe --level 6 -T 3 -q) ||
    fail "pack under Wine"
  cmp -s "$work/linux.exe" "$work/windows.exe" || fail "zelvo.exe packs other bytes than zelvo"
  # Names outside ASCII come through the platform's own conversion.
  mkdir -p "$work/names/Gr$(printf '\xc3\xbc')n"
  program "$work/names/Setup.exe"
  printf 'x' >"$work/names/Gr$(printf '\xc3\xbc')n/$(printf '\xe2\x82\xac') und $(printf '\xc3\x9f').txt"
  "$zelvo" pack "$work/names" -o "$work/names-linux.exe" -q 2>/dev/null || fail "pack names on Linux"
  (cd "$work" && wine zelvo.exe pack names -o names-windows.exe -q 2>/dev/null) || fail "pack names under Wine"
  cmp -s "$work/names-linux.exe" "$work/names-windows.exe" || fail "zelvo.exe converts names differently"
  # A letter code page 1258 holds only as a base and a combining mark: both
  # refuse it, since Windows would write the two characters, another name.
  mkdir -p "$work/vi"
  program "$work/vi/Setup.exe"
  printf 'x' >"$work/vi/$(printf '\xe1\xba\xa0').txt"
  expect 3 "cannot represent" -- "$zelvo" pack "$work/vi" -o "$work/vi-linux.exe" --codepage 1258 -q
  (cd "$work" && wine zelvo.exe pack vi -o vi-windows.exe --codepage 1258 -q 2>/dev/null)
  [ $? = 3 ] || fail "zelvo.exe packed a name code page 1258 holds only decomposed"
  # The maker's icon and version record come out the same too.
  convert -size 32x32 xc:'#2a7' -define icon:auto-resize=32,16 "$work/brand.ico" || fail "making the icon"
  "$zelvo" pack "$work/names" -o "$work/brand-linux.exe" -q --icon "$work/brand.ico" \
    --version-info "ProductName=Fotobox" --file-version 2.1.0.7 2>/dev/null || fail "branded pack on Linux"
  (cd "$work" && wine zelvo.exe pack names -o brand-windows.exe -q --icon brand.ico \
    --version-info "ProductName=Fotobox" --file-version 2.1.0.7 2>/dev/null) || fail "branded pack under Wine"
  cmp -s "$work/brand-linux.exe" "$work/brand-windows.exe" || fail "zelvo.exe brands installers differently"
  (cd "$work" && wine zelvo.exe test linux.exe -q) || fail "zelvo.exe test"
  # extract holds each folder open while it writes below it: into a new
  # folder, over an earlier extraction, and with -k, as zelvo writes them.
  "$zelvo" extract "$work/linux.exe" -o "$work/x-linux" -q || fail "extract on Linux"
  (cd "$work" && wine zelvo.exe extract linux.exe -o x-windows -q) || fail "zelvo.exe extract"
  diff -r "$work/x-linux" "$work/x-windows" >/dev/null || fail "zelvo.exe extracts other files than zelvo"
  (cd "$work" && wine zelvo.exe extract linux.exe -o x-windows -q) || fail "zelvo.exe extract over its files"
  diff -r "$work/x-linux" "$work/x-windows" >/dev/null || fail "zelvo.exe extract over its files differs"
  [ -z "$(find "$work/x-windows" -name '.zelvo-*')" ] || fail "zelvo.exe extract left a temporary file"
  (cd "$work" && wine zelvo.exe extract linux.exe -o x-windows -k -q 2>/dev/null)
  [ $? = 3 ] || fail "zelvo.exe extract -k over its files: not exit 3"
  # A package of 2 GiB or more is more than 32-bit zelvo.exe holds at once:
  # told before anything is read, nothing written (a sparse file: no disk).
  mkdir -p "$work/huge"
  program "$work/huge/Setup.exe"
  truncate -s 2200M "$work/huge/sparse.bin"
  (cd "$work" && wine zelvo.exe pack huge -o huge.exe -q) >"$work/huge.out" 2>&1
  rc=$?
  { [ $rc = 3 ] && grep -qF "bytes are more than a 32-bit zelvo holds at once" "$work/huge.out" &&
    [ ! -e "$work/huge.exe" ]; } || fail "zelvo.exe pack of a 2.2 GB package: exit $rc: $(head -c 300 "$work/huge.out")"
  # An image past 2^31 bytes, a file beginning past it, read by the 32-bit
  # program: sizes and offsets of 2 GiB and more are not negative. Zeros
  # from sparse files, so the installer is small; what extract writes is
  # compared and removed at once.
  truncate -s 2100M "$work/huge/first.bin"
  truncate -s 100M "$work/huge/second.bin"
  rm -f "$work/huge/sparse.bin"
  "$zelvo" pack "$work/huge" -o "$work/huge.exe" -1 -q 2>/dev/null || fail "pack of a 2.2 GB image on Linux"
  (cd "$work" && wine zelvo.exe test huge.exe -q) || fail "zelvo.exe test of a 2.2 GB image"
  (cd "$work" && wine zelvo.exe extract huge.exe -o huge-out -q) || fail "zelvo.exe extract of a 2.2 GB image"
  for f in first.bin second.bin; do
    cmp -s "$work/huge/$f" "$work/huge-out/$f" || fail "zelvo.exe extract of a 2.2 GB image: $f differs"
  done
  rm -rf "$work/huge" "$work/huge-out" "$work/huge.exe"
  # An installer cut short by another program while zelvo.exe reads it is a
  # read error, not a crash. Truncated once the mapping shows; should the
  # run have passed the payload by then (intact, exit 0), nothing is shown.
  mkdir -p "$work/big"
  program "$work/big/Setup.exe"
  head -c $((64 << 20)) /dev/urandom >"$work/big/noise.bin"
  "$zelvo" pack "$work/big" -o "$work/big.exe" -1 -q || fail "pack big"
  (cd "$work" && exec wine zelvo.exe test big.exe) >"$work/big.out" 2>&1 &
  reader=$!
  while kill -0 $reader 2>/dev/null && ! grep -qs "$work/big.exe" /proc/[0-9]*/maps; do sleep 0.001; done
  truncate -s 65536 "$work/big.exe"
  wait $reader
  rc=$?
  [ $rc = 0 ] && echo "note: zelvo.exe had read the payload before it was cut short"
  [ $rc = 0 ] || { [ $rc = 3 ] && grep -qF "big.exe: cannot read: the file changed while it was read" "$work/big.out"; } ||
    fail "zelvo.exe test of an installer truncated while read: exit $rc: $(head -c 300 "$work/big.out")"
  wineserver -k 2>/dev/null || true
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac

[ "$failures" = 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: $mode ${3:-}"
