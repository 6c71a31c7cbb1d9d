# wine_env.sh - sourced by the Wine tests and the demo: a private X display
# (Xvfb) with a window manager (openbox, so windows get their title bar with
# icon, title and close box), a fresh Wine prefix, and helpers that wait on
# conditions with a deadline instead of guessing with fixed sleeps.
#
#   wine_env_start WORKDIR   Xvfb on a free display, openbox, WINEPREFIX=WORKDIR/prefix, wineboot
#   wine_env_stop            ends the prefix's wineserver, and the openbox and Xvfb started here
#   wait_until SECONDS CMD.. polls CMD until it succeeds; 1 on timeout
#   find_window TITLE        prints the X window ids whose name is exactly TITLE
#   window_geometry ID       prints X Y WIDTH HEIGHT of a window's client area on the screen
#   frame_extents ID         prints LEFT RIGHT TOP BOTTOM of the frame the window manager drew
#   shot_dialog TITLE PNG    screenshot of the screen once the dialog shows its bar partly filled
#   wine_env_map_ports       (by wine_env_start) COM and LPT ports to files in WINEPREFIX/ports
#   set_wine_temp 'C:\...'   points TEMP and TMP of the prefix's user there
#   wine_temp_unix           the host folder of the prefix user's temporary folder
#   damage_payload EXE       flips one byte inside the installer's payload section

wine_env_xvfb_pid=
wine_env_work=
wine_env_wm_pid=

wait_until() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  while ! "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
  return 0
}

wine_env_start() {
  local work=$1
  mkdir -p "$work"
  wine_env_work=$work
  # -displayfd lets the server pick a free display itself: tests may run in
  # parallel, each with its own server.
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  wine_env_xvfb_pid=$!
  wait_until 60 test -s "$work/display" || { echo "wine_env: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  # openbox keeps its settings and caches below these; none of the user's own.
  XDG_CONFIG_HOME="$work/wm/config" XDG_CACHE_HOME="$work/wm/cache" XDG_DATA_HOME="$work/wm/data" \
    openbox --sm-disable >"$work/wm.log" 2>&1 &
  wine_env_wm_pid=$!
  wait_until 60 wm_running || { echo "wine_env: openbox did not start" >&2; return 1; }
  export WINEPREFIX="$work/prefix"
  export WINEDEBUG=${WINEDEBUG:--all}
  # No Mono or Gecko download prompt in a fresh prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot -i >/dev/null 2>&1 || { echo "wine_env: wineboot failed" >&2; return 1; }
  wineserver -w
  wine_env_map_ports || { echo "wine_env: the ports could not be mapped to files" >&2; return 1; }
}

# COM and LPT ports to files in WINEPREFIX/ports (tests/support/wine_map_ports.sh).
wine_env_map_ports() {
  "$(dirname "${BASH_SOURCE[0]}")/../support/wine_map_ports.sh"
}

wine_env_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  if [ -n "$wine_env_wm_pid" ]; then
    kill "$wine_env_wm_pid" 2>/dev/null || true
    wait "$wine_env_wm_pid" 2>/dev/null || true
    wine_env_wm_pid=
  fi
  if [ -n "$wine_env_xvfb_pid" ]; then
    kill "$wine_env_xvfb_pid" 2>/dev/null || true
    wait "$wine_env_xvfb_pid" 2>/dev/null || true
    wine_env_xvfb_pid=
wine_env_wm_pid=
  fi
}

find_window() {
  local id
  for id in $(xdotool search --name "$1" 2>/dev/null); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && echo "$id"
  done
  return 0
}

# The window manager has announced itself on the root window.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

window_shown() { [ -n "$(find_window "$1")" ]; }

window_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable"; }

window_geometry() {
  xwininfo -id "$1" 2>/dev/null | awk -F: '
    /Absolute upper-left X/ { x = $2 + 0 } /Absolute upper-left Y/ { y = $2 + 0 }
    /Width/ { w = $2 + 0 } /Height/ { h = $2 + 0 } END { print x, y, w, h }'
}

frame_extents() {
  xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//; s/,/ /gp'
}

# bar_fill PNG X Y W H: highlight-coloured pixels in that part of the
# screenshot. Inside the dialog's client area that is the filled part of the
# bar, the only bluish thing in the grey dialog (the title bar is outside).
bar_fill() {
  convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -format %c histogram:info:- 2>/dev/null |
    awk -F'[(),]' '{ r = $2 + 0; g = $3 + 0; b = $4 + 0; if (b > r + 60 && b > g + 20) n += $1 } END { print n + 0 }'
}

# shot_dialog TITLE PNG: screenshots of the whole screen while the dialog
# titled TITLE is up, until one shows its bar partly filled: the dialog is
# painted then, not just mapped. Keeps that one in PNG and prints its fill;
# answers 1, keeping the last one taken, when none showed it.
shot_dialog() {
  local title=$1 png=$2 id geometry fill=0 i=0 frame="$wine_env_work/frame.png"
  while [ $i -lt 600 ]; do
    id=$(find_window "$title" | head -n1)
    [ -n "$id" ] || break
    i=$((i + 1))
    geometry=$(window_geometry "$id")
    import -window root "$frame" 2>/dev/null || continue
    cp "$frame" "$png"
    # shellcheck disable=SC2086
    fill=$(bar_fill "$frame" $geometry)
    [ "$fill" -gt 0 ] && break
  done
  rm -f "$frame"
  echo "screenshot: $png (frame $i, $fill filled bar pixels)"
  [ "$fill" -gt 0 ]
}

set_wine_temp() {
  wine reg add 'HKCU\Environment' /v TEMP /d "$1" /f >/dev/null 2>&1
  wine reg add 'HKCU\Environment' /v TMP /d "$1" /f >/dev/null 2>&1
  wineserver -w
}

wine_temp_unix() {
  local user
  user=$(id -un)
  echo "$WINEPREFIX/drive_c/users/$user/Temp"
}

damage_payload() {
  python3 - "$1" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
pe = struct.unpack_from('<I', data, 0x3C)[0]
count = struct.unpack_from('<H', data, pe + 6)[0]
table = pe + 24 + struct.unpack_from('<H', data, pe + 20)[0]
for i in range(count):
    s = table + 40 * i
    if data[s:s + 8].rstrip(b'\0') == b'.zelvo':
        raw = struct.unpack_from('<I', data, s + 20)[0]
        data[raw + 8 + 300] ^= 0x5A
        open(path, 'wb').write(data)
        sys.exit(0)
sys.exit('no payload section')
PY
}
