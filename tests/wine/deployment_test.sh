#!/usr/bin/env bash
# deployment_test.sh SCENARIO - installers packed for unattended runs, run
# under Wine in a private X display with a fresh prefix, the way deployment
# tools start them: with an exact command line, waiting, reading the whole
# 32-bit exit code (run_exact.exe).
#
#   deploy-wait    exit codes 0, 7, 1641 and 3010 come back unchanged; the
#                  tail /S "two words" a\"b C:\dir\\ "" /D=C:\Program Files\My App
#                  reaches Setup.exe byte for byte after the fixed arguments;
#                  ZELVO_INSTALLER and ZELVO_TARGET_FOLDER are set; a process
#                  Setup.exe starts, which outlives it by 2 s, is waited for
#                  (without --wait it is not); --cleanup leaves no file of the
#                  run and keeps the file that was in the folder before, and
#                  removes the folder only when the run made it (the product
#                  folder, or a fresh one beside a Zelvo.40 that is a file)
#   deploy-silent  no window is shown at any time (the display's windows are
#                  listed while it runs; the same listing sees the dialog of
#                  the same package packed without --silent); a damaged
#                  installer ends with 1392 and shows no box
#   deploy-hidden  on a window station that is not visible (a service's):
#                  a damaged installer packed without options ends by itself
#                  with 0 and shows no box, one packed with --wait (not
#                  silent) ends with 1392 and shows none, an intact one
#                  runs Setup.exe
#
# Environment: ZELVO, ZELVO_PROBE, ZELVO_RUN_EXACT, ZELVO_SAMPLE.
set -euo pipefail
scenario=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine_env.sh
. "$here/wine_env.sh"

: "${ZELVO:?}" "${ZELVO_PROBE:?}" "${ZELVO_RUN_EXACT:?}" "${ZELVO_SAMPLE:?}"
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-wine-$scenario.XXXXXX")
cleanup() {
  wine_env_stop
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($scenario): $*" >&2
  exit 1
}

mkdir -p "$work/src"
cp -r "$ZELVO_SAMPLE"/. "$work/src/"
cp "$ZELVO_PROBE" "$work/src/Setup.exe"

# pack NAME OPTIONS...: the sample packed into C:\inst\NAME.exe of the prefix.
pack() {
  local name=$1
  shift
  mkdir -p "$WINEPREFIX/drive_c/inst"
  "$ZELVO" pack -q -f "$work/src" -o "$WINEPREFIX/drive_c/inst/$name.exe" "$@" || fail "zelvo pack $* failed"
}

# run_installer COMMAND_LINE [STATION]: runs it through run_exact.exe (on a
# window station of that name that is not visible, when given) and waits;
# the exit code lands in $code, Wine's message box trace in wine.err. The
# probe logs to C:\probe.log, outside the target folder.
run_installer() {
  printf '%s' "$1" >"$WINEPREFIX/drive_c/cmdline.txt"
  rm -f "$WINEPREFIX/drive_c/result.txt" "$WINEPREFIX/drive_c/probe.log" "$WINEPREFIX/drive_c/probe.log.grandchild"
  # A box nobody answers would block for ever: the time-out ends it.
  ZELVO_PROBE_LOG='C:\probe.log' WINEDEBUG=-all,+msgbox timeout 300 wine "$ZELVO_RUN_EXACT" 'C:\cmdline.txt' \
    'C:\result.txt' ${2:+"$2"} >"$work/wine.out" 2>"$work/wine.err" || fail "run_exact failed: $(cat "$work/wine.err")"
  code=$(tr -d '\r\n' <"$WINEPREFIX/drive_c/result.txt")
}

log_line() { sed -n "${1}p" "$WINEPREFIX/drive_c/probe.log" | tr -d '\r'; }

case "$scenario" in
  deploy-wait)
    wine_env_start "$work"
    pack wait --pass-arguments --wait --arguments '/fixed "x y"'
    tail='/S "two words" a\"b C:\dir\\ "" /D=C:\Program Files\My App'
    for want in 0 7 1641 3010; do
      ZELVO_PROBE_EXIT=$want run_installer "\"C:\\inst\\wait.exe\" $tail"
      [ "$code" = "$want" ] || fail "Setup.exe returned $want, the installer $code"
    done
    echo "exit codes 0, 7, 1641, 3010 passed on unchanged"
    target=$(log_line 4)
    [ "$(log_line 1)" = "\"${target}Setup.exe\" /fixed \"x y\" $tail" ] ||
      fail "Setup.exe's command line was [$(log_line 1)], want [\"${target}Setup.exe\" /fixed \"x y\" $tail]"
    [ "$(log_line 3)" = 'C:\inst\wait.exe' ] || fail "ZELVO_INSTALLER was [$(log_line 3)]"
    case "$target" in *'\Zelvo.40'*'\') ;; *) fail "ZELVO_TARGET_FOLDER was [$target]" ;; esac
    echo "Setup.exe ran as $(log_line 1), ZELVO_INSTALLER=$(log_line 3), ZELVO_TARGET_FOLDER=$target"

    ZELVO_PROBE_GRANDCHILD=2000 run_installer '"C:\inst\wait.exe"'
    [ -e "$WINEPREFIX/drive_c/probe.log.grandchild" ] || fail "the installer ended before Setup.exe's child did"
    echo "a child that outlives Setup.exe by 2 s was waited for"
    # Without --wait the installer does not wait, so the check above can fail.
    pack nowait --pass-arguments
    ZELVO_PROBE_GRANDCHILD=5000 run_installer '"C:\inst\nowait.exe"'
    [ "$code" = 0 ] || fail "without --wait the exit code was $code"
    [ -e "$WINEPREFIX/drive_c/probe.log.grandchild" ] && fail "without --wait the installer waited"
    echo "without --wait: 0 at once"

    # --cleanup in each of the folders the installer may use: the product
    # folder as it finds it (with a file of somebody's in it), the product
    # folder it makes, and a fresh folder beside a Zelvo.40 that is not a
    # folder. Only what the run wrote goes, and a folder only if it made it.
    pack clean --wait --cleanup
    temp=$(winepath -u "$target" 2>/dev/null)
    temp=$(dirname "${temp%/}")
    cleaned_run() {
      ls -A "$temp" | sort >"$work/temp.before"
      run_installer '"C:\inst\clean.exe"'
      [ "$code" = 0 ] || fail "the cleaning installer ended with $code"
      [ -s "$WINEPREFIX/drive_c/probe.log" ] || fail "Setup.exe did not run"
      ran_in=$(log_line 4)
      ls -A "$temp" | sort >"$work/temp.after"
    }
    rm -rf "$temp/Zelvo.40"
    mkdir "$temp/Zelvo.40"
    echo "was here before" >"$temp/Zelvo.40/KEEP.TXT"
    cleaned_run
    [ "$ran_in" = "$target" ] || fail "the run with KEEP.TXT went to $ran_in, not $target"
    left=$(cd "$temp/Zelvo.40" && find . -mindepth 1 | sort | tr '\n' ' ')
    [ "$left" = "./KEEP.TXT " ] || fail "after --cleanup the folder holds: $left"
    [ "$(cat "$temp/Zelvo.40/KEEP.TXT")" = "was here before" ] || fail "the file that was there before changed"
    cmp -s "$work/temp.before" "$work/temp.after" || fail "the temporary folder changed: $(diff "$work/temp.before" "$work/temp.after")"
    echo "--cleanup in the product folder: nothing of the run left, KEEP.TXT and the folder kept"

    rm -rf "$temp/Zelvo.40"
    cleaned_run
    [ "$ran_in" = "$target" ] || fail "the run without a product folder went to $ran_in, not $target"
    cmp -s "$work/temp.before" "$work/temp.after" || fail "after --cleanup the temporary folder changed: $(diff "$work/temp.before" "$work/temp.after")"
    echo "--cleanup: the product folder it made is gone"

    echo "not a folder" >"$temp/Zelvo.40"
    cleaned_run
    case "$ran_in" in *'\Zelvo.40.'????????'\') ;; *) fail "beside a file Zelvo.40 the run went to $ran_in" ;; esac
    [ -d "$(winepath -u "$ran_in" 2>/dev/null)" ] && fail "the fresh folder $ran_in is left"
    [ "$(cat "$temp/Zelvo.40")" = "not a folder" ] || fail "the file Zelvo.40 was changed"
    cmp -s "$work/temp.before" "$work/temp.after" || fail "after --cleanup the temporary folder changed: $(diff "$work/temp.before" "$work/temp.after")"
    echo "--cleanup: the fresh folder ${ran_in} is gone, the file Zelvo.40 kept"
    ;;

  deploy-silent)
    # Incompressible filler keeps the installer busy long enough to be seen.
    head -c $((48 * 1024 * 1024)) /dev/urandom >"$work/src/FILLER.BIN"
    wine_env_start "$work"
    pack silent --silent --wait
    pack shown --wait
    # Every viewable top-level window of the display while the installer runs,
    # against those before it started.
    visible_windows() {
      local id
      for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
        echo "$id $(xdotool getwindowname "$id" 2>/dev/null)"
      done | sort
    }
    watch_run() {
      visible_windows >"$work/before"
      : >"$work/during"
      printf '%s' "$1" >"$WINEPREFIX/drive_c/cmdline.txt"
      rm -f "$WINEPREFIX/drive_c/result.txt"
      ZELVO_PROBE_LOG='C:\probe.log' WINEDEBUG=-all,+msgbox wine "$ZELVO_RUN_EXACT" 'C:\cmdline.txt' 'C:\result.txt' \
        >"$work/wine.out" 2>"$work/wine.err" &
      local pid=$! polls=0
      while kill -0 "$pid" 2>/dev/null; do
        visible_windows >>"$work/during"
        polls=$((polls + 1))
      done
      wait "$pid" || fail "run_exact failed"
      code=$(tr -d '\r\n' <"$WINEPREFIX/drive_c/result.txt")
      new=$(sort -u "$work/during" | comm -13 "$work/before" - | cut -d' ' -f2- | sort -u | tr '\n' ';')
      echo "$polls listings while it ran; new windows: [${new}]"
    }
    watch_run '"C:\inst\shown.exe"'
    [ "$code" = 0 ] || fail "the installer with its dialog ended with $code"
    case "$new" in *"Preparing Zelvo Installation"*) ;; *) fail "the listing did not see the dialog: [$new]" ;; esac
    watch_run '"C:\inst\silent.exe"'
    [ "$code" = 0 ] || fail "the silent installer ended with $code"
    [ -s "$WINEPREFIX/drive_c/probe.log" ] || fail "the silent installer did not run Setup.exe"
    [ -z "$new" ] || fail "the silent installer showed windows: [$new]"
    echo "--silent: no window while it ran"

    # Damaged: the code says so, and no box waits for anyone.
    damage_payload "$WINEPREFIX/drive_c/inst/silent.exe"
    watch_run '"C:\inst\silent.exe"'
    [ "$code" = 1392 ] || fail "the damaged silent installer ended with $code, want 1392"
    grep -q MSGBOX_OnInit "$work/wine.err" && fail "a message box was shown"
    [ -z "$new" ] || fail "the damaged silent installer showed windows: [$new]"
    echo "damaged and silent: 1392, no box, no window"
    ;;

  deploy-hidden)
    wine_env_start "$work"
    pack plain
    pack waiting --wait
    run_installer '"C:\inst\plain.exe"' ZelvoHidden
    [ "$code" = 0 ] || fail "the intact installer on a hidden window station ended with $code"
    # Nothing waits for Setup.exe here.
    wait_until 120 test -s "$WINEPREFIX/drive_c/probe.log" ||
      fail "the intact installer on a hidden window station did not run Setup.exe"
    damage_payload "$WINEPREFIX/drive_c/inst/plain.exe"
    damage_payload "$WINEPREFIX/drive_c/inst/waiting.exe"
    run_installer '"C:\inst\plain.exe"' ZelvoHidden
    [ "$code" = 0 ] || fail "the damaged installer without options ended with $code"
    grep -q MSGBOX_OnInit "$work/wine.err" && fail "a message box was shown: $(grep MSGBOX_OnInit "$work/wine.err")"
    run_installer '"C:\inst\waiting.exe"' ZelvoHidden
    [ "$code" = 1392 ] || fail "the damaged installer with --wait ended with $code, want 1392"
    grep -q MSGBOX_OnInit "$work/wine.err" && fail "a message box was shown: $(grep MSGBOX_OnInit "$work/wine.err")"
    echo "hidden window station: intact runs Setup.exe; damaged ends by itself, 0 without options, 1392 with --wait, no box"
    ;;

  *)
    echo "deployment_test.sh: unknown scenario $scenario" >&2
    exit 2
    ;;
esac
echo "PASS ($scenario)"
