#!/usr/bin/env bash
# wine_test.sh SCENARIO - builds an installer with the packer and runs the
# real stub under Wine in a private X display with a fresh prefix.
#
#   extract     the sample folder lands byte for byte below a temporary folder
#               whose name holds a blank; Setup.exe runs quoted, in that folder
#   damaged     a damaged payload shows string 2 titled "Zelvo! Installer",
#               starts nothing
#   writefail   a folder where a file must go shows string 3, the path and
#               string 4, and keeps the file written before it
#   folder      a file named Zelvo.40 in the temporary folder is left alone and
#               the files go to a fresh Zelvo.40.* folder beside it; without
#               it Zelvo.40 is made; both carry the protected access list; a
#               link inside Zelvo.40 fails as a write error, followed nowhere;
#               a temporary folder that is a file fails as a write error
#               under a name the platform refuses
#   enter       Enter pressed in the dialog during a long extraction of many
#               small files: every file is written, Setup.exe starts, no box
#   close       the close box and Alt+F4 during the extraction reach the
#               dialog, which stays; every file is written, Setup.exe starts
#   codepage-932  under ANSI code page 932 a name that the platform would
#               turn into COM1 is refused as damage; a character whose second
#               byte is 0x5C stays inside its name
#   locale-de   the German dialog under a German locale, screenshot taken
#   locale-en   mid-extraction (bar partly filled) of the large sample package
#               with incompressible filler; all files checked
#   branded     an installer with the maker's icon and version record: the
#               platform reads them (version probe), the title bar shows the
#               icon, the files unpack
#   dpi         the dialog at 96, 144 and 192 DPI (the prefix's LogPixels)
#               grows with the setting; a screenshot of each
#   scale       a 0.7 GB image (ZELVO_SCALE_MB, generated compressible files)
#               unpacks with every file identical and a peak working set of
#               the installer's process of at most 64 MiB
#
# Environment: ZELVO_SCALE_INPUT (bench/scale/make_input.py) for scale;
# ZELVO (the packer), ZELVO_PROBE (the stand-in Setup.exe),
# ZELVO_VERSION_PROBE (prints a program's version record and icon sizes),
# ZELVO_PRESS_ENTER and ZELVO_SECURITY_PROBE (console helpers),
# ZELVO_SAMPLE (small sample folder), ZELVO_CORPUS (large sample package, for
# the locale scenarios), ZELVO_TEST_OUTPUT (where screenshots go).
set -euo pipefail
scenario=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine_env.sh
. "$here/wine_env.sh"

: "${ZELVO:?}" "${ZELVO_PROBE:?}" "${ZELVO_TEST_OUTPUT:?}"
mkdir -p "$ZELVO_TEST_OUTPUT"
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

# The folder to pack, with our probe as its Setup.exe.
make_source() {
  mkdir -p "$work/src"
  cp -r "$1"/. "$work/src/"
  cp "$ZELVO_PROBE" "$work/src/Setup.exe"
}

# Starts the installer in the background; its stderr carries Wine's message
# box trace (the text of every box shown), and more where installer_trace
# asks for it.
start_installer() {
  WINEDEBUG=${installer_trace:--all,+msgbox} wine "$1" >"$work/wine.out" 2>"$work/wine.err" &
  installer_pid=$!
}

installer_gone() { ! kill -0 "$installer_pid" 2>/dev/null; }

# The peak resident set (kB) of the Windows process of the program at host
# path NAME (the process whose first argument is that path; the wine
# launcher names it second), read until it ends: the last value read is its
# peak. Other tests' installers run under other paths.
follow_peak() {
  local name=$1 peak=0 pid value first
  while ! installer_gone; do
    for pid in $(pgrep -f "$name" || true); do
      first=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -n1 || true)
      [ "$first" = "$name" ] || continue
      value=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
      [ -n "$value" ] && [ "$value" -gt "$peak" ] && peak=$value
    done
    echo "$peak" >"$work/peak-kb"
    sleep 0.05
  done
}

wait_installer_end() {
  wait_until 300 installer_gone || fail "the installer did not end"
  wait "$installer_pid" || fail "the installer's exit code was not 0"
}

shot() {
  import -window root "$ZELVO_TEST_OUTPUT/$1" && echo "screenshot: $ZELVO_TEST_OUTPUT/$1"
}

# The message box: found by its title, its text taken from Wine's trace,
# confirmed with its button's key.
confirm_box() {
  wait_until 300 window_shown "Zelvo! Installer" || fail "no message box titled \"Zelvo! Installer\""
  wait_until 30 grep -q "MSGBOX_OnInit" "$work/wine.err" || fail "no message box text in the trace"
  wait_until 30 box_viewable || fail "the message box is not on screen"
  shot "$1"
  # Wine makes the box's X window anew when the window manager takes it
  # over, so the key goes to the window of that name as it is now.
  local key
  for key in Return Return space space; do
    xdotool key --window "$(find_window "Zelvo! Installer" | head -n1)" "$key" 2>/dev/null || true
    wait_until 30 installer_gone && return 0
  done
  fail "the message box did not close"
}

box_viewable() {
  local id
  for id in $(find_window "Zelvo! Installer"); do window_viewable "$id" && return 0; done
  return 1
}

# Every source file arrived unchanged, and nothing else but the probe's note.
compare_tree() {
  local target=$1
  (cd "$work/src" && find . -type f | sort) >"$work/want"
  (cd "$target" && find . -type f ! -name setup-ran.txt | sort) >"$work/got"
  diff "$work/want" "$work/got" || fail "the extracted file list differs"
  while IFS= read -r f; do
    cmp -s "$work/src/$f" "$target/$f" || fail "$f differs from its source"
  done <"$work/want"
  echo "$(wc -l <"$work/want") files byte-identical below $target"
}

# Setup.exe ran with its whole path in quotes and the target folder as its
# working directory.
# The probe has written all four of its lines.
probe_log_complete() { [ -f "$1" ] && [ "$(wc -l <"$1")" -ge 4 ]; }

check_setup_ran() {
  local target=$1 windows=$2
  wait_until 120 probe_log_complete "$target/setup-ran.txt" || fail "Setup.exe did not run"
  local line cwd
  line=$(sed -n 1p "$target/setup-ran.txt" | tr -d '\r')
  cwd=$(sed -n 2p "$target/setup-ran.txt" | tr -d '\r')
  [ "$line" = "\"${windows}Setup.exe\"" ] || fail "Setup.exe command line was [$line], want [\"${windows}Setup.exe\"]"
  [ "$cwd" = "${windows%\\}" ] || [ "$cwd" = "$windows" ] || fail "Setup.exe working directory was [$cwd]"
  # Only installers packed with options for unattended runs describe themselves.
  [ "$(sed -n 3,4p "$target/setup-ran.txt" | tr -d '\r' | tr '\n' ' ')" = "- - " ] ||
    fail "Setup.exe found ZELVO_INSTALLER or ZELVO_TARGET_FOLDER set: $(sed -n 3,4p "$target/setup-ran.txt")"
  echo "Setup.exe ran: $line in $cwd"
}

# The folder is the user's alone: owned by the user, full control for the
# user, SYSTEM and Administrators and nobody else, nothing inherited. Where
# Wine keeps the security descriptor it was given (an extended attribute),
# it reads back whole. Otherwise Wine turns the access list into the mode
# bits (Administrators into the group's, without write) and makes a
# descriptor up from them when asked: nobody but the owner may then write,
# others may do nothing, and the made-up list names nobody else.
check_protected() {
  local unix=$1 windows=$2 report user want control
  report=$(wine "${ZELVO_SECURITY_PROBE:?}" "$windows" 2>/dev/null | tr -d '\r') || fail "could not read the security of $windows"
  user=$(sed -n 's/^user //p' <<<"$report")
  [ -n "$user" ] || fail "no user in the probe's report: $report"
  if python3 -c 'import os, sys; sys.exit("user.wine.sd" not in os.listxattr(sys.argv[1]))' "$unix"; then
    want=$(printf 'owner %s\nace 0 3 1f01ff %s\nace 0 3 1f01ff S-1-5-18\nace 0 3 1f01ff S-1-5-32-544' "$user" "$user")
    [ "$(grep -E '^(owner|ace) ' <<<"$report")" = "$want" ] || fail "the security of $windows is not as made: $report"
    control=$(sed -n 's/^control //p' <<<"$report")
    [ $((control & 0x1004)) = $((0x1004)) ] || fail "the access list of $windows is not protected: control $control"
    echo "$windows: owned by $user, full control for the user, SYSTEM and Administrators alone, protected"
  else
    local mode
    mode=$(stat -c %a "$unix")
    [ $((8#$mode & 8#027)) = 0 ] || fail "$windows has mode $mode: others may get in, or the group write"
    grep -E '^ace ' <<<"$report" | grep -vqE " ($user|S-1-5-18)\$" && fail "the security of $windows names others: $report"
    grep -q "^owner $user\$" <<<"$report" || fail "$windows is not owned by $user: $report"
    echo "$windows: mode $mode, owned by $user (this Wine keeps no security descriptor, only the mode bits)"
  fi
}

pack() {
  "$ZELVO" pack -q "$work/src" -o "$work/installer.exe" "$@" || fail "zelvo pack failed"
}

case "$scenario" in
  extract)
    make_source "${ZELVO_SAMPLE:?}"
    pack
    wine_env_start "$work"
    # A temporary folder with a blank in its name, not there yet: the stub
    # creates it.
    set_wine_temp 'C:\Zelvo Temp'
    target="$WINEPREFIX/drive_c/Zelvo Temp/Zelvo.40"
    start_installer "$work/installer.exe"
    wait_installer_end
    check_setup_ran "$target" 'C:\Zelvo Temp\Zelvo.40\'
    compare_tree "$target"
    grep -q MSGBOX_OnInit "$work/wine.err" && fail "a message box was shown"
    ;;

  damaged)
    make_source "${ZELVO_SAMPLE:?}"
    pack --level 0
    damage_payload "$work/installer.exe"
    wine_env_start "$work"
    target="$(wine_temp_unix)/Zelvo.40"
    start_installer "$work/installer.exe"
    confirm_box damaged-box.png
    grep -F "MSGBOX_OnInit" "$work/wine.err" | grep -qF 'Error in installationdata!\r\nThe installprogram is corrupted, maybe it was damaged during downloading.\r\nAborting installation"' ||
      fail "the message is not string 2: $(grep MSGBOX_OnInit "$work/wine.err")"
    [ "$(grep -c MSGBOX_OnInit "$work/wine.err")" = 1 ] || fail "more than one message box"
    wait "$installer_pid" || fail "exit code not 0"
    [ -e "$target/setup-ran.txt" ] && fail "Setup.exe was started"
    echo "damaged installer: string 2 shown, nothing started"
    ;;

  writefail)
    make_source "${ZELVO_SAMPLE:?}"
    pack
    # The second entry in table order is blocked by a folder of its name.
    second=$("$ZELVO" list "$work/installer.exe" | sed -n 2p | sed -E 's/^ *[0-9]+ +[0-9A-Fa-f]+ +//')
    first=$("$ZELVO" list "$work/installer.exe" | sed -n 1p | sed -E 's/^ *[0-9]+ +[0-9A-Fa-f]+ +//')
    wine_env_start "$work"
    target="$(wine_temp_unix)/Zelvo.40"
    mkdir -p "$target/${second//\\//}"
    start_installer "$work/installer.exe"
    confirm_box writefail-box.png
    msg=$(grep -F "MSGBOX_OnInit" "$work/wine.err")
    # The trace doubles each backslash of the path.
    want_path="Zelvo.40\\\\${second//\\/\\\\}"
    case "$msg" in
      *'Error copying the file: \"C:\\'*"$want_path"'\"\r\nMaybe the harddisc is full or you have no write permissions.'*) ;;
      *) fail "the message is not string 3, the path and string 4: $msg" ;;
    esac
    wait "$installer_pid" || fail "exit code not 0"
    cmp -s "$work/src/${first//\\//}" "$target/${first//\\//}" || fail "the file before the failure is gone"
    [ -e "$target/setup-ran.txt" ] && fail "Setup.exe was started"
    echo "write failure: message names $second, $first kept"
    ;;

  folder)
    make_source "${ZELVO_SAMPLE:?}"
    pack
    wine_env_start "$work"
    temp=$(wine_temp_unix)
    wintemp=$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
    mkdir -p "$temp"
    # Somebody else's thing where the product folder would go.
    echo "not a folder" >"$temp/Zelvo.40"
    start_installer "$work/installer.exe"
    wait_installer_end
    grep -q MSGBOX_OnInit "$work/wine.err" && fail "a message box was shown: $(grep MSGBOX_OnInit "$work/wine.err")"
    [ "$(cat "$temp/Zelvo.40")" = "not a folder" ] || fail "the file Zelvo.40 was changed"
    fresh=$(cd "$temp" && find . -maxdepth 1 -name 'Zelvo.40.*' -printf '%f\n')
    [[ "$fresh" =~ ^Zelvo\.40\.[a-z0-5]{8}$ ]] || fail "want one fresh Zelvo.40.* folder, found [$fresh]"
    check_setup_ran "$temp/$fresh" "$wintemp\\$fresh\\"
    compare_tree "$temp/$fresh"
    check_protected "$temp/$fresh" "$wintemp\\$fresh"
    # Without it, the product folder is made.
    rm "$temp/Zelvo.40"
    start_installer "$work/installer.exe"
    wait_installer_end
    check_setup_ran "$temp/Zelvo.40" "$wintemp\\Zelvo.40\\"
    compare_tree "$temp/Zelvo.40"
    check_protected "$temp/Zelvo.40" "$wintemp\\Zelvo.40"
    # A link inside it where the package has a folder (data\): the write
    # fails there, and nothing goes through the link.
    mkdir -p "$work/outside"
    rm -rf "$temp/Zelvo.40/data" "$temp/Zelvo.40/setup-ran.txt"
    ln -s "$work/outside" "$temp/Zelvo.40/data"
    start_installer "$work/installer.exe"
    confirm_box folder-link-box.png
    msg=$(grep -F "MSGBOX_OnInit" "$work/wine.err")
    case "$msg" in
      *'Error copying the file: \"C:\\'*'Zelvo.40\\data\\'*) ;;
      *) fail "the message is not string 3 with a path below data: $msg" ;;
    esac
    [ -z "$(ls -A "$work/outside")" ] || fail "written through the link: $(ls -A "$work/outside")"
    [ -e "$temp/Zelvo.40/setup-ran.txt" ] && fail "Setup.exe was started"
    echo "a link inside the folder: string 3, nothing written through it"
    # A temporary folder that is a file: no folder can be made in it, and
    # the name the run goes on with is one the platform refuses. The box's
    # text in the trace is the proof; the box itself is not waited for, as
    # Wine may take minutes to show windows with its temporary folder a
    # file, and the installer is ended with the prefix.
    echo "a file" >"$WINEPREFIX/drive_c/blocked"
    set_wine_temp 'C:\blocked'
    start_installer "$work/installer.exe"
    wait_until 300 grep -q "MSGBOX_OnInit" "$work/wine.err" || fail "no message box text in the trace"
    wineserver -k
    wait "$installer_pid" || true
    msg=$(grep -F "MSGBOX_OnInit" "$work/wine.err")
    case "$msg" in
      *'Error copying the file: \"C:\\blocked\\Zelvo.40.????????\\'*) ;;
      *) fail "the message is not string 3 with the refused name: $msg" ;;
    esac
    [ "$(cat "$WINEPREFIX/drive_c/blocked")" = "a file" ] || fail "the file C:\blocked was changed"
    made=$(find "$WINEPREFIX/drive_c" -maxdepth 2 -name 'Zelvo.40.*' -printf '%P\n')
    [ -z "$made" ] || fail "made where no folder could be: $made"
    echo "no folder could be made: string 3 with Zelvo.40.????????, nothing written"
    ;;

  enter)
    make_source "${ZELVO_SAMPLE:?}"
    # 20,000 small files keep the worker writing for a while under Wine.
    python3 - "$work/src/MANY" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(200):
    folder = os.path.join(root, 'D%03d' % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, 'F%03d.TXT' % f), 'w') as out:
            out.write('file %d of folder %d\n' % (f, d))
PY
    pack --level 1
    total=$(cd "$work/src" && find . -type f | wc -l)
    export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
    wine_env_start "$work"
    target="$(wine_temp_unix)/Zelvo.40"
    title="Preparing Zelvo Installation"
    start_installer "$work/installer.exe"
    wait_until 300 window_shown "$title" || fail "no dialog titled \"$title\""
    # Press Enter once the worker is writing files.
    wait_until 300 test -d "$target/MANY" || fail "the worker wrote nothing"
    wine "${ZELVO_PRESS_ENTER:?}" "$title" || fail "could not press Enter in the dialog"
    written=$(find "$target" -type f | wc -l)
    [ "$written" -lt "$total" ] || fail "the extraction ended before Enter was pressed; make the package larger"
    echo "Enter pressed with $written of $total files written"
    ended_or_box() { installer_gone || grep -q MSGBOX_OnInit "$work/wine.err"; }
    wait_until 600 ended_or_box || fail "the installer did not end"
    grep -q MSGBOX_OnInit "$work/wine.err" && fail "a message box was shown: $(grep MSGBOX_OnInit "$work/wine.err")"
    wait "$installer_pid" || fail "the installer's exit code was not 0"
    wintemp=$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
    check_setup_ran "$target" "$wintemp\\Zelvo.40\\"
    compare_tree "$target"
    ;;

  close)
    make_source "${ZELVO_CORPUS:?}"
    # Enough that the extraction outlasts both clicks, also with the
    # checksum at memory speed and the image streamed.
    head -c $((320 * 1024 * 1024)) /dev/urandom >"$work/src/FILLER.BIN"
    pack --level 1
    export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
    title="Preparing Zelvo Installation"
    wine_env_start "$work"
    target="$(wine_temp_unix)/Zelvo.40"
    wintemp=$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
    # The message trace shows each command that reaches the dialog procedure.
    installer_trace=-all,+msgbox,+msg
    start_installer "$work/installer.exe"
    wait_until 300 window_shown "$title" || fail "no dialog titled \"$title\""
    shot_dialog "$title" "$work/painted.png" || fail "the dialog was not painted with its bar partly filled"
    id=$(find_window "$title" | head -n1)
    cancels() { grep -c 'msg=WM_COMMAND,wp=00000002' "$work/wine.err"; }
    cancels_reach() { [ "$(cancels)" -ge "$1" ]; }
    read -r x y w _ < <(window_geometry "$id")
    read -r _ right top _ < <(frame_extents "$id")
    [ "${top:-0}" -gt 0 ] || fail "the dialog has no title bar"
    # The close box: the rightmost button of the title bar.
    xdotool mousemove $((x + w + right - top / 2)) $((y - top / 2)) click 1
    wait_until 60 cancels_reach 1 || fail "the close box did not reach the dialog"
    window_shown "$title" || fail "the dialog closed on the close box"
    xdotool windowactivate --sync "$id" 2>/dev/null || true
    xdotool key alt+F4
    wait_until 60 cancels_reach 2 || fail "Alt+F4 did not reach the dialog"
    window_shown "$title" || fail "the dialog closed on Alt+F4"
    shot close-ignored.png
    wait_installer_end
    grep -q MSGBOX_OnInit "$work/wine.err" && fail "a message box was shown: $(grep MSGBOX_OnInit "$work/wine.err")"
    # The dialog ended on the worker's command, after both.
    last_cancel=$(grep -n 'msg=WM_COMMAND,wp=00000002' "$work/wine.err" | tail -n1 | cut -d: -f1 || true)
    done_at=$(grep -n 'msg=WM_COMMAND,wp=00000001' "$work/wine.err" | head -n1 | cut -d: -f1 || true)
    [ -n "$done_at" ] && [ "$done_at" -gt "$last_cancel" ] || fail "the dialog did not end on the worker's command"
    check_setup_ran "$target" "$wintemp\\Zelvo.40\\"
    compare_tree "$target"
    echo "close box and Alt+F4 ignored: $(cancels) cancel commands, the extraction completed"
    ;;

  locale-de | locale-en)
    make_source "${ZELVO_CORPUS:?}"
    # Incompressible filler keeps the dialog up long enough to be caught
    # with the bar partly filled.
    head -c $((96 * 1024 * 1024)) /dev/urandom >"$work/src/FILLER.BIN"
    pack --level 1
    if [ "$scenario" = locale-de ]; then
      export LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8
      title="Bereite Zelvo Installation vor"
      other="Preparing Zelvo Installation"
    else
      export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
      title="Preparing Zelvo Installation"
      other="Bereite Zelvo Installation vor"
    fi
    wine_env_start "$work"
    target="$(wine_temp_unix)/Zelvo.40"
    wintemp=$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
    start=$(date +%s.%N)
    start_installer "$work/installer.exe"
    wait_until 300 window_shown "$title" || {
      window_shown "$other" && fail "the dialog came up in the other language"
      fail "no dialog titled \"$title\""
    }
    shot_dialog "$title" "$ZELVO_TEST_OUTPUT/dialog-${scenario#locale-}.png" ||
      fail "no screenshot showed the dialog painted with its bar partly filled"
    wait_installer_end
    check_setup_ran "$target" "$wintemp\\Zelvo.40\\"
    end=$(date +%s.%N)
    compare_tree "$target"
    awk -v s="$start" -v e="$end" -v n="$(du -sb "$work/src" | cut -f1)" \
      'BEGIN { printf "extraction of %d bytes under Wine: %.2f s (start to Setup.exe)\n", n, e - s }'
    ;;

  scale)
    : "${ZELVO_SCALE_INPUT:?}"
    python3 "$ZELVO_SCALE_INPUT" "$work/src" "${ZELVO_SCALE_MB:-700}" || fail "making the input"
    cp "$ZELVO_PROBE" "$work/src/Setup.exe"
    pack
    wine_env_start "$work"
    target="$(wine_temp_unix)/Zelvo.40"
    start=$(date +%s.%N)
    start_installer "$work/installer.exe"
    follow_peak "$work/installer.exe" &
    follower=$!
    wait_installer_end
    end=$(date +%s.%N)
    wait "$follower" || true
    compare_tree "$target"
    peak=$(cat "$work/peak-kb")
    awk -v s="$start" -v e="$end" -v n="$(du -sb "$work/src" | cut -f1)" -v p="$peak" \
      'BEGIN { printf "%d bytes unpacked under Wine in %.2f s (%.0f MB/s), peak working set %.1f MiB\n", n, e - s, n / (e - s) / 1e6, p / 1024 }'
    [ "$peak" -gt 0 ] || fail "the installer's memory was not seen"
    [ "$peak" -le $((64 * 1024)) ] || fail "peak working set $((peak / 1024)) MiB, more than 64 MiB"
    ;;

  branded)
    # The maker's icon (red, so the title bar shows it) and version record,
    # as the platform reads them, and the installer still unpacks.
    make_source "${ZELVO_SAMPLE:?}"
    # Filler keeps the dialog up long enough to be seen.
    head -c $((96 * 1024 * 1024)) /dev/urandom >"$work/src/FILLER.BIN"
    convert -size 64x64 xc:'#e01010' -define icon:auto-resize=48,32,16 "$work/red.ico" || fail "making the icon"
    pack --level 0 --icon "$work/red.ico" --version-info "ProductName=Fotobox Pro" --version-info "CompanyName=Beispiel GmbH" \
      --version-info "OriginalFilename=FotoboxSetup.exe" --file-version 2.3.4.5 --product-version 2.3
    wine_env_start "$work"
    wine "${ZELVO_VERSION_PROBE:?}" "$work/installer.exe" >"$work/probe.out" 2>/dev/null || fail "the version probe failed"
    tr -d '\r' <"$work/probe.out" >"$work/probe.txt"
    for line in "file version: 2.3.4.5" "product version: 2.3.0.0" "ProductName: Fotobox Pro" \
      "CompanyName: Beispiel GmbH" "OriginalFilename: FotoboxSetup.exe" "FileDescription: Zelvo! Installer" \
      "icon: 48x48 32x32 16x16" "48-pixel icon: made"; do
      grep -qxF "$line" "$work/probe.txt" || fail "the platform does not read '$line': $(cat "$work/probe.txt")"
    done
    echo "the platform reads: $(tr '\n' ';' <"$work/probe.txt")"
    export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
    title="Preparing Zelvo Installation"
    target="$(wine_temp_unix)/Zelvo.40"
    start_installer "$work/installer.exe"
    wait_until 300 window_shown "$title" || fail "no dialog titled \"$title\""
    # The title bar, which the window manager draws with the window's icon:
    # screenshots until one shows it red, while the dialog is up.
    red=0
    title_bar_red() {
      local id x y w left top
      id=$(find_window "$title" | head -n1)
      [ -n "$id" ] || return 2
      read -r x y w _ < <(window_geometry "$id") || return 1
      read -r left _ top _ < <(frame_extents "$id") || return 1
      [ -n "${top:-}" ] && [ "$top" -gt 0 ] || return 1
      import -window root "$work/title.png" 2>/dev/null || return 1
      red=$(convert "$work/title.png" -crop "$((w + left))x${top}+$((x - left))+$((y - top))" +repage \
        -format %c histogram:info:- | awk -F'[(),]' '{ if ($2 > 180 && $3 < 90 && $4 < 90) n += $1 } END { print n + 0 }')
      [ "$red" -gt 20 ]
    }
    until title_bar_red; do
      [ $? = 2 ] && fail "the dialog closed before its title bar showed the red icon ($red red pixels)"
    done
    cp "$work/title.png" "$ZELVO_TEST_OUTPUT/branded.png"
    echo "title bar: $red pixels of the maker's red icon"
    wait_installer_end
    compare_tree "$target"
    ;;

  dpi)
    # The dialog at 96, 144 and 192 DPI (the prefix's LogPixels): it grows
    # with the setting, text and bar alike; a screenshot of each.
    make_source "${ZELVO_SAMPLE:?}"
    head -c $((96 * 1024 * 1024)) /dev/urandom >"$work/src/FILLER.BIN"
    pack --level 0
    export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
    title="Preparing Zelvo Installation"
    wine_env_start "$work"
    target="$(wine_temp_unix)/Zelvo.40"
    declare -A width height
    for dpi in 96 144 192; do
      wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
      # The setting is read when the prefix's processes start.
      wineserver -k 2>/dev/null || true
      wineserver -w
      rm -rf "$target"
      start_installer "$work/installer.exe"
      wait_until 300 window_shown "$title" || fail "no dialog titled \"$title\" at $dpi DPI"
      read -r _ _ w h < <(window_geometry "$(find_window "$title" | head -n1)")
      width[$dpi]=$w
      height[$dpi]=$h
      shot_dialog "$title" "$ZELVO_TEST_OUTPUT/dialog-dpi-$dpi.png" ||
        fail "no screenshot showed the dialog painted with its bar partly filled at $dpi DPI"
      wait_installer_end
      compare_tree "$target"
      echo "$dpi DPI: the dialog's client area is ${w}x$h"
    done
    for dpi in 144 192; do
      awk -v w="${width[$dpi]}" -v h="${height[$dpi]}" -v w0="${width[96]}" -v h0="${height[96]}" -v d="$dpi" '
        BEGIN { s = d / 96; exit !(w >= w0 * s * 0.85 && w <= w0 * s * 1.15 && h >= h0 * s * 0.85 && h <= h0 * s * 1.15) }' ||
        fail "at $dpi DPI the dialog is ${width[$dpi]}x${height[$dpi]}, not $dpi/96 of ${width[96]}x${height[96]}"
    done
    ;;

  codepage-932)
    # Under ANSI code page 932 the platform drops a lead byte at the end of a
    # name, so "COM1" + 0x81 names the serial port: the stub refuses it as
    # damage, after the entry before it is written, and the port (a file of
    # the prefix) stays empty. A character whose second byte is 0x5C is no
    # separator: d\<0x95 0x5C>.txt lands in d as one name.
    mkdir -p "$work/src/d"
    cp "$ZELVO_PROBE" "$work/src/Setup.exe"
    echo first >"$work/src/A.txt"
    echo table >"$work/src/d/XX.txt"
    seed=$("$ZELVO" constants | sed -n 's/^PackageSeed=0x//p')
    renamed_installer() { # OUTPUT OLD=NEW...
      local out=$1
      shift
      "$ZELVO" image -q "$work/src" -o "$work/image" -f || fail "zelvo image failed"
      python3 "$here/../support/rename_entries.py" "$work/image" "$seed" "$@" || fail "the entries could not be renamed"
      "$ZELVO" compress -q "$work/image" -o "$work/descriptor" -f || fail "zelvo compress failed"
      "$ZELVO" embed -q "$work/descriptor" -o "$out" -f || fail "zelvo embed failed"
    }
    renamed_installer "$work/table.exe" 'd\\XX.txt=d\\\x95\x5C.txt'
    echo port >"$work/src/COM1X"
    renamed_installer "$work/port.exe" 'COM1X=COM1\x81'
    # Wine takes its ANSI code page from the locale's name; the locale must
    # exist, with UTF-8 as its character set, for Wine to write the host's
    # file names. It is compiled here, into the work folder.
    mkdir -p "$work/locale"
    localedef -i ja_JP -f UTF-8 "$work/locale/ja_JP.UTF-8" >/dev/null 2>&1 ||
      [ -d "$work/locale/ja_JP.UTF-8" ] || fail "localedef cannot make ja_JP.UTF-8 (Debian package locales)"
    # (This shell cannot take it, and says so; Wine and its programs can.)
    export LOCPATH="$work/locale"
    { export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8; } 2>/dev/null
    wine_env_start "$work"
    target="$(wine_temp_unix)/Zelvo.40"
    wintemp=$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
    start_installer "$work/table.exe"
    ended_or_box() { installer_gone || grep -q MSGBOX_OnInit "$work/wine.err"; }
    wait_until 300 ended_or_box || fail "the installer did not end"
    grep -q MSGBOX_OnInit "$work/wine.err" && fail "a message box was shown: $(grep MSGBOX_OnInit "$work/wine.err")"
    check_setup_ran "$target" "$wintemp\\Zelvo.40\\"
    [ "$(cat "$target/d/"$'\xE8\xA1\xA8'".txt" 2>/dev/null)" = table ] ||
      fail "d\\<0x95 0x5C>.txt did not land as one name in d: $(cd "$target" && find . -type f)"
    wait "$installer_pid" || fail "the installer's exit code was not 0"
    rm -rf "$target"
    start_installer "$work/port.exe"
    confirm_box codepage-932-box.png
    grep -F "MSGBOX_OnInit" "$work/wine.err" | grep -qE 'Error in installationdata|Fehler in den Installationsdaten' ||
      fail "the message is not string 2: $(grep MSGBOX_OnInit "$work/wine.err")"
    wait "$installer_pid" || fail "exit code not 0"
    [ "$(cat "$target/A.txt")" = first ] || fail "the entry before the refused one was not written"
    [ "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$WINEPREFIX/ports/com1" ] ||
      fail "COM1 of the prefix is not its file: $(readlink "$WINEPREFIX/dosdevices/com1")"
    [ -s "$WINEPREFIX/ports/com1" ] && fail "the data went to COM1"
    [ -e "$target/setup-ran.txt" ] && fail "Setup.exe was started"
    echo "code page 932: COM1 + 0x81 refused as damage, the port untouched; d\\<0x95 0x5C>.txt written in d"
    ;;

  *)
    echo "wine_test.sh: unknown scenario $scenario" >&2
    exit 2
    ;;
esac
echo "PASS ($scenario)"
