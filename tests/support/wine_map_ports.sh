#!/usr/bin/env bash
# wine_map_ports.sh - run once the prefix in WINEPREFIX exists (wineboot).
#
# A fresh prefix links COM1 to the machine's serial port (dosdevices/com1 ->
# /dev/ttyS0), so a program writing a file named COM1 would write to the
# device. This maps COM1-COM9 and LPT1-LPT9 to files in WINEPREFIX/ports
# instead and gives COM10-COM255 and LPT10-LPT255 no device, so a port the
# prefix detects itself can only take number 256, which no name reaches. The
# registry is what the prefix's mount manager builds its links from at each
# start; the links are set here too, for the session that is already running.
set -euo pipefail
: "${WINEPREFIX:?}"
ports="$WINEPREFIX/ports"
reg="$WINEPREFIX/ports.reg"
mkdir -p "$ports"
{
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
  for n in 1 2 3 4 5 6 7 8 9; do
    for kind in com lpt; do
      : >"$ports/$kind$n"
      printf '"%s%d"="%s"\n' "${kind^^}" "$n" "$ports/$kind$n"
    done
  done
  for ((n = 10; n < 256; n++)); do printf '"COM%d"=""\n"LPT%d"=""\n' "$n" "$n"; done
} >"$reg"
wine regedit /S "$reg" >/dev/null 2>&1
rm -f "$reg"
wineserver -w
for link in "$WINEPREFIX"/dosdevices/com* "$WINEPREFIX"/dosdevices/lpt*; do
  if [ -L "$link" ]; then rm -f "$link"; fi
done
for n in 1 2 3 4 5 6 7 8 9; do
  for kind in com lpt; do ln -s "$ports/$kind$n" "$WINEPREFIX/dosdevices/$kind$n"; done
done
