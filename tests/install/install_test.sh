#!/usr/bin/env bash
# install_test.sh MODE BUILD: the installed packer as other builds meet it.
#   cmake-package  cmake --install BUILD into a prefix, moved elsewhere: an
#                  outside project's zelvo_add_installer() makes installers
#                  that test intact and unpack to their folder, made again
#                  when a file of the folder changes, is added (also with an
#                  old time), removed or renamed, with Ninja and Makefiles;
#                  STRICT and a missing SOURCE_DIR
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
