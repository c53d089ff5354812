#!/usr/bin/env bash
# loaderQelt5.exe itself under Wine, started as an operator starts it, from a folder whose name
# holds é and 日本, with a firmware folder named with ü and 日本 as its argument. "start": it
# shows its main panel in the language stored beside it (German), takes that language's
# shortcuts, mirrors its log on standard error with QELT5_LOG=1, and quits from the keyboard,
# writing its settings beside itself at the end. "missing" and
# "malformed": without its resource file, or with a broken one, it says so in a message box that
# names the file, exits non-zero once that is answered, and writes nothing. "planted": a copy
# with a DLL beside it named as one a system DLL imports (shcore.dll) shows its window, opens its
# instructions and quits, and never loads that DLL.
# Usage: window_test.sh WINDOWS_BIN CASE; needs QELT5_WINEPREFIX.
set -euo pipefail
# shellcheck source=tests/wine/window_env.sh
. "$(dirname "$0")/window_env.sh"
bin=$1
case_name=$2
main_title="Loader QELT5 for ZQT6610/ZQT6611 version 1.07"

scratch=$(mktemp -d)
folder="$scratch/Programme été 日本"
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  end_wine
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case_name): $*" >&2
  sed 's/^/  stderr: /' "$scratch/stderr" >&2 2>/dev/null || true
  exit 1
}

firmware="$scratch/Firmware ü 日本"
mkdir -p "$folder" "$firmware"
cp "$bin/loaderQelt5.exe" "$folder/"
case $case_name in
  start)
    cp "$bin/loaderQelt5.uir" "$folder/"
    printf ' 2 \n' >"$folder/loaderQelt5.ini"  # German, written as no exit of the program writes it
    ;;
  missing) ;;
  planted)
    cp "$bin/loaderQelt5.uir" "$folder/"
    cp "$bin/qelt5-planted.dll" "$folder/shcore.dll"
    ;;
  malformed) printf '{ "panels": [ { "resource": 3,' >"$folder/loaderQelt5.uir" ;;
  *) fail "unknown case" ;;
esac
appdata_settings="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/qelt5-loader"
rm -rf "$appdata_settings"

# The scan, if one starts, finds no serial port: COM99 is mapped to nothing.
QELT5_PORTS=99=COM99 QELT5_LOG=1 wine "$folder/loaderQelt5.exe" "$firmware" >"$scratch/stdout" 2>"$scratch/stderr" &
pid=$!

# window TITLE: the id of the shown window with exactly that title, once there is one.
window() {
  local tries=0 id
  until id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$id" ]; do
    tries=$((tries + 1))
    [ $tries -le 300 ] || fail "no window \"$1\""
    kill -0 "$pid" 2>/dev/null || fail "the program ended before showing \"$1\""
    sleep 0.1
  done
  echo "$id"
}
# press WINDOW KEYS...: the keys, as typed, into that window.
press() {
  timeout 10 xdotool windowfocus --sync "$1" 2>/dev/null || true
  shift
  xdotool key "$@"
}
# said TEXT: waits until standard error holds TEXT.
said() {
  local tries=0
  until grep -qF -- "$1" "$scratch/stderr"; do
    tries=$((tries + 1))
    [ $tries -le 300 ] || fail "standard error never said \"$1\""
    sleep 0.1
  done
}
# ended: waits until the program has ended; sets $status to its exit status.
ended() {
  local tries=0
  while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -le 300 ] || fail "the program did not end"
    sleep 0.1
  done
  status=0
  wait "$pid" || status=$?
  pid=
}

if [ "$case_name" = planted ]; then
  main=$(window "$main_title")
  press "$main" alt+d  # "__Démarrer": the scan and its instructions popup
  help=$(window "Loader QELT5")
  said "log HELP_TEXT: - Brancher le cordon USB"
  press "$help" Escape
  tries=0
  while xdotool search --onlyvisible --name "^Loader QELT5\$" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || fail "Escape left the instructions popup up"
    sleep 0.1
  done
  press "$main" alt+q  # "__Quitter"
  ended
  [ ! -e "$folder/shcore.dll.loaded" ] || fail "loaderQelt5.exe loaded the shcore.dll planted beside it"
  [ "$status" = 0 ] || fail "exit status $status after Quit"
elif [ "$case_name" = start ]; then
  main=$(window "$main_title")
  press "$main" alt+t  # "S__tarten": the scan and its instructions popup
  help=$(window "Loader QELT5")
  said "log HELP_TEXT: - Schließen Sie das USB-Kabel"
  [ "$(cat "$folder/loaderQelt5.ini")" = " 2 " ] || fail "settings written before the end"
  press "$help" Escape
  tries=0
  while xdotool search --onlyvisible --name "^Loader QELT5\$" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || fail "Escape left the instructions popup up"
    sleep 0.1
  done
  press "$main" alt+b  # "__Beenden"
  ended
  [ "$status" = 0 ] || fail "exit status $status after Quit"
  [ "$(tr -d '\r\n' <"$folder/loaderQelt5.ini")" = 2 ] || fail "the language was not written beside the program"
else
  box=$(window "loaderQelt5")
  said "loaderQelt5.uir"
  if [ "$case_name" = missing ]; then said "cannot read the panel resource file"; else said "not valid JSON"; fi
  press "$box" Return
  ended
  [ "$status" != 0 ] || fail "exit status 0 without a usable resource file"
  [ -z "$(ls "$folder" | grep -v '^loaderQelt5\.\(exe\|uir\)$')" ] || fail "wrote $(ls "$folder")"
  [ ! -e "$appdata_settings" ] || fail "wrote $appdata_settings"
fi
echo "PASS ($case_name)"
