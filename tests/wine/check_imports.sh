#!/usr/bin/env bash
# check_imports.sh OBJDUMP STUB - the stub imports only system DLLs that
# Windows loads from its own folder, so nothing placed beside the installer
# (a download folder) can be loaded in their stead.
set -euo pipefail
objdump=$1 stub=$2
[ -f "$stub" ] || { echo "no stub at $stub" >&2; exit 1; }
dlls=$("$objdump" -p "$stub" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "imports:" $dlls
for dll in $dlls; do
  case "$dll" in
    kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | msvcrt.dll) ;;
    *) echo "unexpected import: $dll" >&2; exit 1 ;;
  esac
done
# Nothing loaded late either: the delay-load directory is empty.
delay=$("$objdump" -p "$stub" | awk '/Delay Import Directory/ { print $3 }')
if [ -n "$delay" ] && [ "$((16#$delay))" != 0 ]; then
  echo "the stub has delay-loaded imports" >&2
  exit 1
fi
size=$(stat -c %s "$stub")
peer=/usr/share/nsis/Stubs/zlib-x86-ansi
if [ -f "$peer" ]; then
  echo "stub size: $size bytes; NSIS zlib-x86-ansi stub: $(stat -c %s "$peer") bytes"
else
  echo "stub size: $size bytes"
fi
