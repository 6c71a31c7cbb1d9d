# wine_env.sh - sourced by the Wine tests and the demo: a private X display
# (Xvfb), a fresh Wine prefix, and helpers that wait on conditions with a
# deadline instead of guessing with fixed sleeps.
#
#   wine_env_start WORKDIR   Xvfb on a free display, WINEPREFIX=WORKDIR/prefix, wineboot
#   wine_env_stop            ends the prefix's wineserver and the Xvfb started here
#   wait_until SECONDS CMD.. polls CMD until it succeeds; 1 on timeout
#   find_window TITLE        prints the X window ids whose name is exactly TITLE
#   set_wine_temp 'C:\...'   points TEMP and TMP of the prefix's user there
#   wine_temp_unix           the host folder of the prefix user's temporary folder

wine_env_xvfb_pid=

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
  # -displayfd lets the server pick a free display itself: tests may run in
  # parallel, each with its own server.
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  wine_env_xvfb_pid=$!
  wait_until 60 test -s "$work/display" || { echo "wine_env: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  export WINEPREFIX="$work/prefix"
  export WINEDEBUG=${WINEDEBUG:--all}
  # No Mono or Gecko download prompt in a fresh prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot -i >/dev/null 2>&1 || { echo "wine_env: wineboot failed" >&2; return 1; }
  wineserver -w
}

wine_env_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  if [ -n "$wine_env_xvfb_pid" ]; then
    kill "$wine_env_xvfb_pid" 2>/dev/null || true
    wait "$wine_env_xvfb_pid" 2>/dev/null || true
    wine_env_xvfb_pid=
  fi
}

find_window() {
  local id
  for id in $(xdotool search --name "$1" 2>/dev/null); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && echo "$id"
  done
  return 0
}

window_shown() { [ -n "$(find_window "$1")" ]; }

window_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable"; }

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
