#!/usr/bin/env bash
# install_test.sh MODE BUILD: the installed packer as other builds meet it.
#   cmake-package  cmake --install BUILD into a prefix, moved elsewhere: an
#                  outside project's zelvo_add_installer() makes installers
#                  that test intact and unpack to their folder, made again
#                  when a file of the folder changes or is added
#   deb            cpack -G DEB from BUILD: its Depends are installable here,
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
  [ -f "$work/prefix/share/man/man1/zelvo.1" ] || fail "cmake --install brings no manual page"
  mkdir -p "$work/payload/Docs"
  printf 'MZ' >"$work/payload/Setup.exe"
  seq 1 20000 >"$work/payload/Docs/numbers.txt"
  consumer=$work/consumer
  cmake -S "$here/consumer" -B "$consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DPAYLOAD="$work/payload" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; exit 1; }
  grep -q "$work/prefix/share/zelvo/zelvo-stub.exe" "$consumer/CMakeCache.txt" "$consumer/build.ninja" ||
    fail "the outside project does not use the stub of the installed package"
  cmake --build "$consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; exit 1; }
  unpacks_to "$zelvo" "$consumer/out/AppSetup.exe" "$work/payload"
  unpacks_to "$zelvo" "$consumer/AppSetup-stored.exe" "$work/payload"
  [ "$(stat -c %s "$consumer/AppSetup-stored.exe")" -gt "$(stat -c %s "$consumer/out/AppSetup.exe")" ] ||
    fail "LEVEL 0 did not reach the packer"
  # A changed file, then an added one: each time the next build packs it.
  seq 5 30000 >"$work/payload/Docs/numbers.txt"
  cmake --build "$consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "rebuild"; exit 1; }
  unpacks_to "$zelvo" "$consumer/out/AppSetup.exe" "$work/payload"
  echo added >"$work/payload/Docs/new.txt"
  cmake --build "$consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "rebuild"; exit 1; }
  unpacks_to "$zelvo" "$consumer/out/AppSetup.exe" "$work/payload"
  # Nothing changed: nothing to do.
  cmake --build "$consumer" -- -n -d explain 2>&1 | grep -q "AppSetup" && fail "an up-to-date installer is made again"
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
  for f in ./usr/bin/zelvo ./usr/share/zelvo/zelvo-stub.exe ./usr/share/man/man1/zelvo.1 /cmake/Zelvo/ZelvoConfig.cmake; do
    grep -qF "$f" <<<"$files" || fail "the package lacks $f"
  done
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
