#!/usr/bin/env bash
# loaderQelt5.exe under Wine in each of its five languages, chosen by the keyboard, at the DPI
# given (the prefix's LogPixels): the instructions popup, the pack popup of a B model, the main
# panel during the erase and the failure popup after the instrument's "ERROR" each come up with
# their title and texts in that language. QELT5_SCREENSHOT_DIR=DIR also saves each as a PNG file
# there (win32_<panel>_<language>_<dpi>dpi.png).
# Usage: window_screens_test.sh WINDOWS_BIN LINUX_BIN DPI; needs QELT5_WINEPREFIX.
set -euo pipefail
export QELT5_TEST_SCREEN=2560x1600x24  # room for the panels at 200 %
# shellcheck source=tests/wine/window_env.sh
. "$(dirname "$0")/window_env.sh"
# shellcheck source=tests/wine/window_driver.sh
. "$(dirname "$0")/window_driver.sh"
# The test works from a scratch folder: every path it is given becomes absolute.
windows_bin=$(realpath "$1")
linux_bin=$(realpath "$2")
dpi=$3
shots=${QELT5_SCREENSHOT_DIR:-}
if [ -n "$shots" ]; then
  mkdir -p "$shots"
  shots=$(realpath "$shots")
fi
export QELT5_TIME_SCALE=0.02
export QELT5_PORTS=6=COM6
pack_file=K61588B01_P_CODE_v1_00_QELT5B_GB_FR.bin
display_key='HKCU\Control Panel\Desktop'

codes=(fr en de es it)
start_keys=(alt+d alt+t alt+t alt+i alt+a)
error_titles=(Erreur Error Fehler Error Errore)
error_lines=("Erreur de transfert." "Transfer error." "Fehler." "Error de transferencia." "Errore di trasferimento.")
instructions=("- Brancher le cordon USB entre l'QELT5 et le PC." "- Connect USB cable between QELT5 and PC."
              "- Schließen Sie das USB-Kabel zwischen PC und QELT5." "- Conectar el cordón USB entre el PC y el QELT5."
              "- Collegare il cavo USB fra il PC e l'QELT5.")

scratch=$(mktemp -d)
cleanup() {
  # The other tests of this prefix expect Wine's own 96 dpi.
  [ "$dpi" = 96 ] || timeout 60 wine reg delete "$display_key" /v LogPixels /f >/dev/null 2>&1 || true
  end_driver 6
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($dpi dpi, ${language:-}): $*" >&2
  show_outputs
  exit 1
}

if [ "$dpi" != 96 ]; then
  timeout 60 wine reg add "$display_key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 \
    || fail "cannot set LogPixels"
fi
mkdir -p "$scratch/program" "$scratch/firmware"
cp "$windows_bin/loaderQelt5.exe" "$windows_bin/loaderQelt5.uir" "$scratch/program/"
"$linux_bin/qelt5-make-firmware" "$scratch/firmware/$pack_file" 40000 >/dev/null

# shot NAME WINDOW [SETTLE]: the window as it is on the screen SETTLE seconds later, when pictures
# are asked for.
shot() {
  [ -n "$shots" ] || return 0
  sleep "${3:-0}"
  import -window "$2" "$shots/win32_$1_${language}_${dpi}dpi.png" || fail "no picture of $1"
}

cd "$scratch/firmware"
start_program "$scratch/program/loaderQelt5.exe" "$scratch/program.err"
main=$(window "$main_title")
# The panel is designed 720 pixels wide at 96 dpi: it must have grown with the DPI.
width=$(xdotool getwindowgeometry --shell "$main" | sed -n 's/^WIDTH=//p')
[ "$width" -ge $((720 * dpi / 96)) ] || fail "the main panel is $width pixels wide at $dpi dpi"
for index in "${!codes[@]}"; do
  language=${codes[$index]}
  count=$((index + 1))
  # The erase lasts long enough (2 s) for the main panel's picture in the middle of an update.
  start_simulator "$linux_bin" --variant b --firmware "$pack_file" --error-after-blocks 0 --erase-time 100

  [ "$index" -eq 0 ] || choose_language "$main" $((index - 1)) "$index"
  press "$main" "${start_keys[$index]}"
  help=$(window "$popup_title")
  said "log HELP_TEXT: ${instructions[$index]}"
  shot help "$help"

  # The instrument comes once the instructions are up (the scan looks for ports every 0.5 s).
  map_com 6 "$scratch/sim"
  pack=$(window "$popup_title" "$help")
  shot pack "$pack"
  press "$pack" Return

  said "log MAIN_LOG: Erasing FLASH ..." "$count"
  gone "$popup_title" "$help"
  shot main "$main" 1.2  # once the progress monitor's next second has lit the erase lamp

  box=$(window "${error_titles[$index]}")
  said "message ${error_titles[$index]}: ${error_lines[$index]}"
  shot failure "$box"
  press "$box" Return
  gone "${error_titles[$index]}" "$box"
  simulator_ended 3
  unmap_com 6
done
press "$main" alt+e  # "__Esci"
ended
[ "$program_status" -eq 0 ] || fail "exit status $program_status after Quit"
echo "PASS ($dpi dpi)"
