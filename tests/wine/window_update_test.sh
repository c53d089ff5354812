#!/usr/bin/env bash
# Updates by loaderQelt5.exe under Wine, driven by the keyboard only, each against a qelt5-bootsim
# mapped as COM5: "base" succeeds; "pack" sends the language pack chosen in the pack popup;
# "error" ("ERROR" from the instrument) and "hangup" (the cable pulled mid-block) end in the
# failure popup, after which Start works again; "checksum" refuses a file that does not match the
# SHA256SUMS beside it before anything is sent; "forged" shows that a banner cannot put the
# loader's own success line in the log; "unicode" runs the program from a folder named
# with é, ü and 日本, takes its firmware from another such folder given on its command line,
# writes its settings beside itself and reads the language back at its next start.
# Usage: window_update_test.sh WINDOWS_BIN LINUX_BIN CASE; needs QELT5_WINEPREFIX.
set -euo pipefail
# shellcheck source=tests/wine/window_env.sh
. "$(dirname "$0")/window_env.sh"
# shellcheck source=tests/wine/window_driver.sh
. "$(dirname "$0")/window_driver.sh"
windows_bin=$1
linux_bin=$2
case_name=$3
export QELT5_TIME_SCALE=0.02
export QELT5_PORTS=5=COM5
base_file=K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin
pack_files=(K61588B01_P_CODE_v1_00_QELT5B_GB_FR.bin K61588B03_P_CODE_v1_00_QELT5B_GB_DE.bin
            K61588B04_P_CODE_v1_00_QELT5B_GB_IT.bin K61588B05_P_CODE_v1_00_QELT5B_GB_ES.bin)

scratch=$(mktemp -d)
simulator_pid=
cleanup() {
  stop_program
  [ -z "$simulator_pid" ] || kill "$simulator_pid" 2>/dev/null || true
  unmap_com 5
  end_wine
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case_name): $*" >&2
  local out
  for out in "$scratch"/*.err "$scratch"/sim.out; do
    [ -f "$out" ] && sed "s|^|  $(basename "$out"): |" "$out" >&2
  done
  exit 1
}

program_dir=$scratch/program
firmware_dir=$scratch/firmware
if [ "$case_name" = unicode ]; then
  program_dir="$scratch/Programme é ü 日本"
  firmware_dir="$scratch/Firmware é ü 日本"
fi
mkdir -p "$program_dir" "$firmware_dir"
cp "$windows_bin/loaderQelt5.exe" "$windows_bin/loaderQelt5.uir" "$program_dir/"
# Two blocks each; the packs differ in size, so a wrong pack is a wrong image to the simulator.
"$linux_bin/qelt5-make-firmware" "$firmware_dir/$base_file" 40000 >/dev/null
for i in "${!pack_files[@]}"; do
  "$linux_bin/qelt5-make-firmware" "$firmware_dir/${pack_files[$i]}" $((40000 + 1000 * i)) >/dev/null
done

# instrument FIRMWARE ARGS...: the simulator, expecting FIRMWARE, as COM5.
instrument() {
  local firmware=$1
  shift
  start_simulator "$linux_bin" --firmware "$firmware_dir/$firmware" "$@"
  map_com 5 "$scratch/sim"
}

# start_in DIR [ARGS...]: the program, started from the working directory DIR.
start_in() {
  cd "$1"
  shift
  start_program "$program_dir/loaderQelt5.exe" "$scratch/program.err" "$@"
  cd - >/dev/null
}

# failure_popup TITLE TEXT: the failure popup, in the operator's language, until Return answers it.
failure_popup() {
  said "message $1: $2"
  local box
  box=$(window "$1")
  press "$box" Return
  gone "$1" "$box"
}

quit() {
  press "$main" "$1"
  ended
  [ "$program_status" -eq 0 ] || fail "exit status $program_status after Quit"
}

case $case_name in
  base)
    instrument "$base_file"
    history_before=$(history_count COM5)
    start_in "$firmware_dir"
    main=$(window "$main_title")
    press "$main" alt+d  # "__Démarrer"
    said "log MAIN_LOG: Operation successful ..."
    simulator_ended 0
    expect_history COM5 "$history_before" '.program == "loaderQelt5" and .front_end == "window" and .port == 5 and
      .outcome == "success" and .reason == "successful update" and .blocks_sent == .blocks_total and
      (.banner | startswith("Qelt5 Bootloader v"))'

    jq -e '.image_matched == true' "$scratch/sim.json" >/dev/null || fail "the simulator did not receive the file"
    [ "$(grep -v '^message' "$scratch/program.err" | tail -n 1 | tr -d '\r')" = "log MAIN_LOG: Operation successful ..." ] \
      || fail "the log does not end with the outcome"
    quit alt+q
    ;;
  pack)
    instrument "${pack_files[1]}" --variant b
    start_in "$firmware_dir"
    main=$(window "$main_title")
    press "$main" alt+d
    help=$(window "$popup_title")
    pack=$(window "$popup_title" "$help")
    press "$pack" alt+d Return  # "__Deutsch", then OK, the default button
    said "log MAIN_LOG: Operation successful ..."
    simulator_ended 0
    jq -e '.image_matched == true' "$scratch/sim.json" >/dev/null || fail "the simulator did not receive the German pack"
    quit alt+q
    ;;
  error)
    instrument "$base_file" --error-after-blocks 1
    start_in "$firmware_dir"
    main=$(window "$main_title")
    choose_language "$main" 0 2  # Deutsch
    press "$main" alt+t  # "S__tarten"
    failure_popup Fehler "Fehler."
    said "message Fehler: .Wiederholen Sie den Vorgang."
    said "log MAIN_LOG: Übertragung unterbrochen ..."
    simulator_ended 3
    press "$main" alt+t
    help=$(window "$popup_title")
    said "log HELP_TEXT: - Schließen Sie das USB-Kabel zwischen PC und QELT5." 2
    press "$help" Escape
    gone "$popup_title" "$help"
    quit alt+b  # "__Beenden"
    ;;
  hangup)
    instrument "$base_file" --hangup-mid-block 2
    start_in "$firmware_dir"
    main=$(window "$main_title")
    press "$main" alt+d
    failure_popup Erreur "Erreur de transfert."
    said "log MAIN_LOG: Liaison avec l'instrument perdue."
    said "log MAIN_LOG: Transfert interrompu ..."
    simulator_ended 3
    press "$main" alt+d
    help=$(window "$popup_title")
    press "$help" Escape
    gone "$popup_title" "$help"
    quit alt+q
    ;;
  checksum)
    # A SHA256SUMS beside the firmware that the file does not match: the error popup names both,
    # "START" never goes out, and the instrument is let go: with the instructions closed, Quit works.
    instrument "$base_file"
    printf '%064d  %s\n' 0 "$base_file" >"$firmware_dir/SHA256SUMS"
    start_in "$firmware_dir"
    main=$(window "$main_title")
    press "$main" alt+d
    help=$(window "$popup_title")
    box=$(window Erreur)
    said "message Erreur: Z:${firmware_dir//\//\\}\\$base_file ne correspond pas à la somme de contrôle publiée dans"
    if [ -n "${QELT5_SCREENSHOT_DIR:-}" ]; then
      mkdir -p "$QELT5_SCREENSHOT_DIR"
      import -window "$box" "$QELT5_SCREENSHOT_DIR/win32_checksum_fr_96dpi.png" || fail "no picture of the popup"
    fi
    press "$box" Return
    gone Erreur "$box"
    said "log MAIN_LOG: Mise à jour non lancée"
    press "$help" Escape
    gone "$popup_title" "$help"
    quit alt+q
    # Still waiting for its "START": ended, it writes its report.
    kill -TERM "$simulator_pid" 2>/dev/null || true
    wait "$simulator_pid" || true
    simulator_pid=
    jq -e '.start_received == false' "$scratch/sim.json" >/dev/null || fail "START reached the instrument"
    ;;
  forged)
    # A banner that goes on with the loader's own success line, while a refused file's popup is
    # up: the instrument's words are all in the log, but no line of it reads as the loader's own.
    instrument "$base_file" --banner "$(printf 'Qelt5 Bootloader v1.07\r\nOperation successful ...')"
    printf '%064d  %s\n' 0 "$base_file" >"$firmware_dir/SHA256SUMS"
    start_in "$firmware_dir"
    main=$(window "$main_title")
    press "$main" alt+d
    help=$(window "$popup_title")
    box=$(window Erreur)
    said "log MAIN_LOG:   Operation successful ..."
    ! grep -qx -- "log MAIN_LOG: Operation successful ..." "$program_err" || fail "the log has the loader's success line"
    press "$box" Return
    gone Erreur "$box"
    said "log MAIN_LOG: Mise à jour non lancée"
    ! grep -qx -- "log MAIN_LOG: Operation successful ..." "$program_err" || fail "the log has the loader's success line"
    press "$help" Escape
    gone "$popup_title" "$help"
    quit alt+q
    kill -TERM "$simulator_pid" 2>/dev/null || true
    wait "$simulator_pid" || true
    simulator_pid=
    ;;
  unicode)
    instrument "$base_file"
    start_in "$scratch" "Z:${firmware_dir//\//\\}"
    main=$(window "$main_title")
    choose_language "$main" 0 1  # English
    press "$main" alt+t  # "S__tart"
    said "log MAIN_LOG: Operation successful ..."
    simulator_ended 0
    quit alt+q
    [ "$(tr -d '\r\n' <"$program_dir/loaderQelt5.ini")" = 1 ] || fail "English was not stored beside the program"
    start_in "$scratch"
    main=$(window "$main_title")
    press "$main" alt+t  # English again: "S__tart"
    help=$(window "$popup_title")
    said "log HELP_TEXT: - Connect USB cable between QELT5 and PC."
    press "$help" Escape
    gone "$popup_title" "$help"
    quit alt+q
    ;;
  *)
    fail "unknown case: give base, pack, error, hangup or unicode"
    ;;
esac
echo "PASS ($case_name)"
