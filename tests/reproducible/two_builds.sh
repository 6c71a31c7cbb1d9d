#!/usr/bin/env bash
# two_builds.sh SOURCE FIRST_BUILD ZELVO EPOCH [CMAKE_ARGS...]: the Windows
# programs built a second time, later, from a copy of SOURCE in another
# folder, into another build folder, are the same bytes as FIRST_BUILD's
# (the cross build of the host tree): the stub, zelvo.exe, and the
# installers that zelvo makes of one folder with either stub, on Linux and,
# when Wine is there, with the second zelvo.exe under Wine. Neither build's
# folders appear in the files.
set -uo pipefail
source=$1
first=$2
zelvo=$3
epoch=$4
shift 4
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-twice-XXXXXX")
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The checkout's files, ignored ones left out (outside a checkout, the tree
# without its builds).
copy=$work/another-source-folder
mkdir -p "$copy"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$copy") || { echo "copying the sources failed"; exit 1; }
else
  (cd "$source" && tar --exclude='./build*' -cf - .) | (cd "$copy" && tar -xf -) || { echo "copying failed"; exit 1; }
fi

second=$work/second-build
# The first build's time, whatever this environment says.
env -u SOURCE_DATE_EPOCH cmake -S "$copy" -B "$second" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$copy/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DZELVO_SOURCE_DATE_EPOCH="$epoch" "$@" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "configure failed"; exit 1; }
env -u SOURCE_DATE_EPOCH cmake --build "$second" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target zelvo-stub zelvo >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log"; echo "build failed"; exit 1; }

for f in shell/zelvo-stub.exe packer/cli/zelvo.exe; do
  if cmp "$first/$f" "$second/$f"; then
    echo "same bytes: $f ($(stat -c %s "$second/$f") bytes)"
  else
    fail "$f differs between the two builds"
  fi
  for folder in "$source" "$first" "$copy" "$second"; do
    grep -qaF "$folder" "$first/$f" "$second/$f" && fail "$f names the folder $folder"
  done
done

mkdir -p "$work/src/Docs"
# The least that is taken for a Windows program.
{ printf 'MZ'; head -c 58 /dev/zero; printf '\x40\0\0\0PE\0\0'; } >"$work/src/Setup.exe"
seq 1 20000 >"$work/src/Docs/numbers.txt"
"$zelvo" pack -q "$work/src" -o "$work/first.exe" --stub "$first/shell/zelvo-stub.exe" || fail "pack with the first stub"
"$zelvo" pack -q "$work/src" -o "$work/second.exe" --stub "$second/shell/zelvo-stub.exe" || fail "pack with the second stub"
cmp "$work/first.exe" "$work/second.exe" && echo "same bytes: the installers made with either stub" ||
  fail "the installers made with the two stubs differ"

if command -v wine >/dev/null; then
  export WINEPREFIX=$work/prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
  if ! { wineboot -i >/dev/null 2>&1 && "$(dirname "$0")/../support/wine_map_ports.sh"; }; then
    fail "no Wine prefix with its ports mapped to files"
  else
    # zelvo.exe of the second build with the stub beside it, as installed.
    cp "$second/packer/cli/zelvo.exe" "$second/shell/zelvo-stub.exe" "$work/"
    (cd "$work" && wine zelvo.exe pack src -o windows.exe -q) || fail "pack under Wine"
    cmp "$work/first.exe" "$work/windows.exe" && echo "same bytes: the installer from zelvo.exe under Wine" ||
      fail "zelvo.exe under Wine makes another installer"
  fi
fi
[ "$failures" = 0 ] || exit 1
echo PASS
