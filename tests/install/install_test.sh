#!/usr/bin/env bash
# install_test.sh MODE BUILD: the installed packer as other builds meet it.
#   cmake-package  cmake --install BUILD into a prefix, moved elsewhere: an
#                  outside project's zelvo_add_installer() makes installers
#                  that test intact and unpack to their folder, made again
#                  when a file of the folder changes, is added (also with an
#                  old time), removed or renamed, with Ninja and Makefiles;
#                  STRICT and a missing SOURCE_DIR; the options for
#                  unattended runs reach the installer; one with the maker's
#                  icon and version record, made again when the icon
#                  changes, and the
#                  same signed by SIGN_COMMAND (a test certificate), which
#                  differs from it only in the certificate table, its
#                  directory entry and the checksum
#   cpack-external an outside project that packages with CPack gets a zelvo
#                  installer of its installed files from cpack -G External,
#                  with its name, vendor, version and icon, and signed by
#                  CPACK_ZELVO_SIGN_COMMAND (a signer that fails leaves none)
#   deb            cpack -G DEB from BUILD: lintian finds no error and no
#                  warning, its description has no stray ';', its Depends are installable here,
#                  the packer unpacked from it runs and packs the sample
#                  package ($ZELVO_CORPUS) with the stub it brings, and a
#                  second run a second later makes the same bytes
set -uo pipefail
mode=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL ($mode): $*" >&2
  failures=$((failures + 1))
}

# unpacks_to ZELVO INSTALLER FOLDER: the installer tests intact and unpacks
# to exactly the files of FOLDER.
unpacks_to() {
  local out=$work/out.$RANDOM
  "$1" test -q "$2" || { fail "zelvo test $2"; return; }
  "$1" extract -q "$2" -o "$out" || { fail "zelvo extract $2"; return; }
  diff -r "$3" "$out" >/dev/null || fail "$2 does not unpack to $3"
  rm -rf "$out"
}

case "$mode" in
cmake-package)
  cmake --install "$build" --prefix "$work/staged" >/dev/null || { fail "cmake --install"; exit 1; }
  # The package finds everything relative to itself.
  mv "$work/staged" "$work/prefix"
  zelvo=$work/prefix/bin/zelvo
  [ -f "$work/prefix/share/man/man1/zelvo.1.gz" ] || fail "cmake --install brings no manual page"
  # Each generator: built, then made again exactly when the folder changes.
  for generator in Ninja "Unix Makefiles"; do
    payload=$work/payload-${generator// /-}
    consumer=$work/consumer-${generator// /-}
    mkdir -p "$payload/Docs"
    printf 'MZ' >"$payload/Setup.exe"
    seq 1 20000 >"$payload/Docs/numbers.txt"
    echo old >"$payload/Docs/old.txt"
    cmake -S "$here/consumer" -B "$consumer" -G "$generator" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DPAYLOAD="$payload" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure ($generator)"; exit 1; }
    grep -rqF "$work/prefix/share/zelvo/zelvo-stub.exe" "$consumer" ||
      fail "the outside project does not use the stub of the installed package ($generator)"
    build() {
      cmake --build "$consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build ($generator): $1"; }
      unpacks_to "$zelvo" "$consumer/out/AppSetup.exe" "$payload"
    }
    build "first"
    unpacks_to "$zelvo" "$consumer/AppSetup-stored.exe" "$payload"
    [ "$(stat -c %s "$consumer/AppSetup-stored.exe")" -gt "$(stat -c %s "$consumer/out/AppSetup.exe")" ] ||
      fail "LEVEL 0 did not reach the packer ($generator)"
    unpacks_to "$zelvo" "$consumer/AppSetup-unattended.exe" "$payload"
    want="options: --pass-arguments --wait --silent --cleanup --arguments '/S /D=C:\\Program Files\\App'"
    [ "$("$zelvo" list "$consumer/AppSetup-unattended.exe" | tail -n1)" = "$want" ] ||
      fail "the options did not reach the packer ($generator): $("$zelvo" list "$consumer/AppSetup-unattended.exe" | tail -n1)"
    # A changed file, an added one, a removed one, a renamed one and one
    # added with a time older than the installer: each time the next build
    # packs what the folder holds then.
    seq 5 30000 >"$payload/Docs/numbers.txt"
    build "after a change"
    echo added >"$payload/Docs/new.txt"
    build "after an addition"
    rm "$payload/Docs/new.txt"
    build "after a removal"
    mv "$payload/Docs/old.txt" "$payload/Docs/renamed.txt"
    build "after a renaming"
    echo ancient >"$payload/ancient.txt"
    touch -d "2001-01-01 00:00" "$payload/ancient.txt"
    build "after an addition with an old time"
    mkdir -p "$payload/New folder"
    echo deep >"$payload/New folder/deep.txt"
    touch -d "2001-01-01 00:00" "$payload/New folder/deep.txt" "$payload/New folder"
    build "after a new folder with old times"
    # Nothing changed: nothing packed, and CMake is not run again.
    for again in 1 2; do
      cmake --build "$consumer" >"$work/build.log" 2>&1
      grep -q "Packing\|Re-running CMake" "$work/build.log" &&
        fail "an up-to-date installer is made again ($generator, build $again): $(cat "$work/build.log")"
    done
  done
  # STRICT: a warning (no Setup.exe) fails the build; a SOURCE_DIR that is
  # not there fails the configuration.
  mkdir -p "$work/nosetup" && echo x >"$work/nosetup/readme.txt"
  cmake -S "$here/consumer" -B "$work/strict" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" -DPAYLOAD="$payload" \
    -DSTRICT_PAYLOAD="$work/nosetup" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure STRICT"; }
  cmake --build "$work/strict" --target strict_installer >"$work/build.log" 2>&1 && fail "STRICT packed a folder without Setup.exe"
  grep -q "no Setup.exe" "$work/build.log" || fail "STRICT: the build does not tell why: $(cat "$work/build.log")"
  [ -e "$work/strict/strict.exe" ] && fail "STRICT wrote an installer"
  cmake -S "$here/consumer" -B "$work/missing" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DPAYLOAD="$work/nowhere" >"$work/configure.log" 2>&1 && fail "a missing SOURCE_DIR configures"
  tr -s ' \n' ' ' <"$work/configure.log" | grep -qF "SOURCE_DIR $work/nowhere is not a folder" ||
    fail "a missing SOURCE_DIR: $(cat "$work/configure.log")"
  # The maker's identity, and signing in the build.
  payload=$work/payload-branded
  consumer=$work/consumer-branded
  mkdir -p "$payload/Docs"
  printf 'MZ' >"$payload/Setup.exe"
  seq 1 20000 >"$payload/Docs/numbers.txt"
  convert -size 48x48 xc:'#e01010' -define icon:auto-resize=48,16 "$work/app.ico" || fail "making the icon"
  signing=()
  if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zelvo test signer" -keyout "$work/key.pem" \
      -out "$work/cert.pem" -addext "extendedKeyUsage=codeSigning" 2>/dev/null || fail "making the test certificate"
    signing=(-DSIGN_CERT="$work/cert.pem" -DSIGN_KEY="$work/key.pem")
  fi
  cmake -S "$here/consumer" -B "$consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DPAYLOAD="$payload" -DAPP_ICON="$work/app.ico" "${signing[@]}" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configure"; exit 1; }
  grep -q "$work/prefix/share/zelvo/zelvo-stub.exe" "$consumer/CMakeCache.txt" "$consumer/build.ninja" ||
    fail "the outside project does not use the stub of the installed package"
  cmake --build "$consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; exit 1; }
  unpacks_to "$zelvo" "$consumer/out/AppSetup.exe" "$payload"
  unpacks_to "$zelvo" "$consumer/AppSetup-stored.exe" "$payload"
  unpacks_to "$zelvo" "$consumer/FotoboxSetup.exe" "$payload"
  "$zelvo" list -v "$consumer/FotoboxSetup.exe" | grep -qxF "ProductName: Fotobox" ||
    fail "the branded installer lacks its ProductName"
  "$zelvo" list -v "$consumer/FotoboxSetup.exe" | grep -qxF "icon: 48x48 32-bit, 16x16 32-bit" ||
    fail "the branded installer lacks its icon"
  if [ ${#signing[@]} -gt 0 ]; then
    signed=$consumer/signed/FotoboxSetup.exe
    unpacks_to "$zelvo" "$signed" "$payload"
    out=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$signed" 2>&1) || fail "the signature does not verify: $out"
    left=$(ls "$consumer/signed" | grep -E 'signing|unsigned')
    [ -z "$left" ] || fail "signing left files beside the installer: $left"
    # Signing changed only what a signature changes.
    python3 - "$consumer/FotoboxSetup.exe" "$signed" <<'PY' || fail "signing changed more than the signature"
import struct, sys
plain, signed = (open(p, "rb").read() for p in sys.argv[1:])
pe = struct.unpack_from("<I", plain, 0x3C)[0]
checksum, certificates = pe + 24 + 64, pe + 24 + 96 + 8 * 4
offset, size = struct.unpack_from("<II", signed, certificates)
assert struct.unpack_from("<II", plain, certificates) == (0, 0), "the unsigned installer has a certificate table"
assert offset == len(plain) and len(signed) == offset + size, (offset, size, len(plain), len(signed))
changed = [i for i in range(len(plain)) if plain[i] != signed[i]]
allowed = set(range(checksum, checksum + 4)) | set(range(certificates, certificates + 8))
assert set(changed) <= allowed, "bytes changed outside the checksum and the directory entry: %s" % changed[:10]
PY
    # A signing command that fails leaves no installer behind.
    cmake -S "$here/consumer" -B "$work/badsign" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DPAYLOAD="$payload" -DAPP_ICON="$work/app.ico" -DSIGN_CERT="$work/missing.pem" -DSIGN_KEY="$work/key.pem" \
      >"$work/configure.log" 2>&1 || fail "configure with a bad certificate"
    cmake --build "$work/badsign" >"$work/build.log" 2>&1 && fail "the build passed with a signing command that fails"
    [ -e "$work/badsign/signed/FotoboxSetup.exe" ] && fail "a failed signature left an installer at OUTPUT"
  else
    echo "note: no osslsigncode or openssl; SIGN_COMMAND untested"
  fi
  # A new icon: the branded installer is made again with it.
  convert -size 48x48 xc:'#10e010' -define icon:auto-resize=32 "$work/app.ico" || fail "making the icon"
  cmake --build "$consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "rebuild"; exit 1; }
  "$zelvo" list -v "$consumer/FotoboxSetup.exe" | grep -qxF "icon: 32x32 32-bit" || fail "a changed icon was not packed"
  cmake --build "$consumer" >"$work/build.log" 2>&1
  grep -q "Packing" "$work/build.log" && fail "an up-to-date branded or signed installer is made again: $(cat "$work/build.log")"
  ;;

cpack-external)
  cmake --install "$build" --prefix "$work/prefix" >/dev/null || { fail "cmake --install"; exit 1; }
  zelvo=$work/prefix/bin/zelvo
  mkdir -p "$work/payload/Docs"
  { printf 'MZ'; head -c 58 /dev/zero; printf '\x40\0\0\0PE\0\0'; } >"$work/payload/Setup.exe"
  seq 1 20000 >"$work/payload/Docs/numbers.txt"
  convert -size 48x48 xc:'#e01010' -define icon:auto-resize=48,16 "$work/app.ico" || fail "making the icon"
  cmake -S "$here/cpack_project" -B "$work/project" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DPAYLOAD="$work/payload" -DAPP_ICON="$work/app.ico" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configure"; exit 1; }
  (cd "$work/project" && cpack -G External) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G External"; exit 1; }
  installer=$work/project/FotoboxSetup-2.1.0.exe
  [ -f "$installer" ] || { cat "$work/cpack.log"; fail "cpack made no $(basename "$installer")"; exit 1; }
  # What the project installs, both components.
  mkdir -p "$work/want/icons"
  cp -r "$work/payload/." "$work/want/"
  cp "$work/app.ico" "$work/want/icons/"
  unpacks_to "$zelvo" "$installer" "$work/want"
  "$zelvo" list -v "$installer" >"$work/list"
  for line in "ProductName: fotobox" "CompanyName: Beispiel GmbH" "FileDescription: Fotobox 2.1 Setup" \
    "ProductVersion: 2.1.0" "file version: 2.1.0.0" "product version: 2.1.0.0" \
    "OriginalFilename: FotoboxSetup-2.1.0.exe" "LegalCopyright: (c) 2027 Beispiel GmbH" "icon: 48x48 32-bit, 16x16 32-bit"; do
    grep -qxF "$line" "$work/list" || fail "the installer lacks '$line': $(cat "$work/list")"
  done
  # CPACK_ZELVO_SIGN_COMMAND: the package folder gets the signed installer
  # and nothing else of the signing; a signer that fails leaves none.
  if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zelvo test signer" -keyout "$work/key.pem" \
      -out "$work/cert.pem" -addext "extendedKeyUsage=codeSigning" 2>/dev/null || fail "making the test certificate"
    for cert in cert missing; do
      cmake -S "$here/cpack_project" -B "$work/$cert" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
        -DPAYLOAD="$work/payload" -DAPP_ICON="$work/app.ico" -DSIGN_CERT="$work/$cert.pem" -DSIGN_KEY="$work/key.pem" \
        >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure with signing"; }
      (cd "$work/$cert" && cpack -G External) >"$work/cpack-$cert.log" 2>&1
      echo $? >"$work/cpack-$cert.rc"
    done
    signed=$work/cert/FotoboxSetup-2.1.0.exe
    [ "$(cat "$work/cpack-cert.rc")" = 0 ] && [ -f "$signed" ] || fail "cpack with signing: $(cat "$work/cpack-cert.log")"
    out=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$signed" 2>&1) || fail "the signature does not verify: $out"
    unpacks_to "$zelvo" "$signed" "$work/want"
    left=$(find "$work/cert" -name '*.unsigned')
    [ -z "$left" ] || fail "signing left the unsigned installer: $left"
    [ "$(cat "$work/cpack-missing.rc")" != 0 ] || fail "cpack passed with a signing command that fails"
    grep -q "the signing command failed" "$work/cpack-missing.log" || fail "a failed signature: $(cat "$work/cpack-missing.log")"
    left=$(find "$work/missing" -name 'FotoboxSetup*.exe*')
    [ -z "$left" ] || fail "a failed signature left an installer: $left"
  else
    echo "note: no osslsigncode or openssl; CPACK_ZELVO_SIGN_COMMAND untested"
  fi
  ;;

deb)
  [ -d "${ZELVO_CORPUS:-}" ] || { echo "no sample package (ZELVO_CORPUS)"; exit 1; }
  for run in deb deb-again; do
    # Without SOURCE_DATE_EPOCH the package takes the build's fixed time;
    # a clock that has moved on changes nothing.
    [ "$run" = deb ] || sleep 1
    env -u SOURCE_DATE_EPOCH cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/$run" >"$work/cpack.log" 2>&1 ||
      { cat "$work/cpack.log"; fail "cpack"; exit 1; }
  done
  deb=$(ls "$work"/deb/*.deb 2>/dev/null | head -n1)
  [ -f "$deb" ] || { fail "cpack made no .deb"; exit 1; }
  cmp "$deb" "$work/deb-again/$(basename "$deb")" || fail "two cpack runs made different packages"
  echo "package: $(basename "$deb"), Depends: $(dpkg-deb -f "$deb" Depends)"
  for dep in libc6 libstdc++6; do
    dpkg-deb -f "$deb" Depends | grep -q "$dep" || fail "Depends lacks $dep"
  done
  # Whether apt could install it here, without installing it.
  apt-get install -s -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "its Depends cannot be installed"; }
  files=$(dpkg-deb -c "$deb")
  for f in ./usr/bin/zelvo ./usr/share/zelvo/zelvo-stub.exe ./usr/share/man/man1/zelvo.1.gz /cmake/Zelvo/ZelvoConfig.cmake \
    ./usr/share/doc/zelvo/copyright ./usr/share/doc/zelvo/changelog.gz; do
    grep -qF "$f" <<<"$files" || fail "the package lacks $f"
  done
  # As Debian checks a package: no errors and no warnings from lintian, and
  # the description as dpkg shows it, without CMake's list separators.
  dpkg-deb -f "$deb" Description | grep -q ';$\|^ *;' && fail "the description has stray ';': $(dpkg-deb -f "$deb" Description)"
  if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
    grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian reports errors or warnings"
  else
    fail "no lintian (scripts/install-deps.sh installs it)"
  fi
  dpkg-deb -x "$deb" "$work/root"
  zelvo=$work/root/usr/bin/zelvo
  version=$("$zelvo" --version) || fail "zelvo --version"
  [ "$version" = "zelvo $(dpkg-deb -f "$deb" Version)" ] || fail "zelvo --version says [$version]"
  # No --stub: the packer finds the stub the package brings.
  "$zelvo" pack -q "$ZELVO_CORPUS" -o "$work/sample.exe" --level 1 || fail "zelvo pack"
  unpacks_to "$zelvo" "$work/sample.exe" "$ZELVO_CORPUS"
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
[ "$failures" = 0 ] || exit 1
echo "PASS ($mode)"
