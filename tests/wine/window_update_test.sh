#!/usr/bin/env bash
# Updates by loaderQelt5.exe under Wine, driven by the keyboard only, each against a qelt5-bootsim
# mapped as COM5: "base" succeeds; "keys" succeeds although Return, a letter alone and a refused
# Quit are pressed while it runs; "pack" sends the language pack chosen with an arrow key in the
# pack popup, and only once OK is pressed;
# "error" ("ERROR" from the instrument) and "hangup" (the cable pulled mid-block) end in the
# failure popup, after which Start works again; "checksum" refuses a file that does not match the
# SHA256SUMS beside it before anything is sent; "forged" shows that a banner cannot put the
# loader's own success line in the log; "unicode" runs the program from a folder named
# with é, ü and 日本, takes its firmware from another such folder given on its command line,
# writes its settings beside itself and reads the language back at its next start; "com120" finds
# the instrument as COM120 through the registry's list of ports, beside a Bluetooth port it leaves
# alone; "busy" names, in French, the port another program holds once the scan ends with nothing.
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
bluetooth_pid=
cleanup() {
  stop_program
  [ -z "$simulator_pid" ] || kill "$simulator_pid" 2>/dev/null || true
  [ -z "$bluetooth_pid" ] || kill "$bluetooth_pid" 2>/dev/null || true
  unmap_com 5
  unmap_com 120
  unmap_com 121
  # The registry's list of ports is rebuilt by the next server of the prefix.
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

serialcomm='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
# The value names the registry's list of COM ports holds now.
listed_ports() {
  timeout 60 wine reg query "$serialcomm" 2>/dev/null | tr -d '\r' | awk '$2 == "REG_SZ" { print $1 }'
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
  keys)
    # Stop has the focus during the update: neither Return, nor its letter without Alt, nor Quit
    # (refused while the instrument is bound) may end it. An erase of 2 s leaves time for the keys.
    export QELT5_TIME_SCALE=0.1
    instrument "$base_file" --erase-time 20
    start_in "$firmware_dir"
    main=$(window "$main_title")
    press "$main" alt+d
    said "log MAIN_LOG: Erasing FLASH ..."
    press "$main" Return a alt+q Return
    ! holds "Operation successful ..." 1 || fail "the update was over before the keys were pressed"
    said "log MAIN_LOG: Operation successful ..."
    simulator_ended 0
    jq -e '.image_matched == true' "$scratch/sim.json" >/dev/null || fail "the simulator did not receive the file"
    quit alt+q
    ;;
  pack)
    instrument "${pack_files[1]}" --variant b
    start_in "$firmware_dir"
    main=$(window "$main_title")
    press "$main" alt+d
    help=$(window "$popup_title")
    pack=$(window "$popup_title" "$help")
    # The popup opens at the pack ticked, French; Down chooses German and sends nothing yet.
    press "$pack" Down
    sleep 0.5
    ! holds "START : " 1 || fail "an arrow key sent the pack"
    press "$pack" Return  # OK, the default button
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
  com120)
    # No QELT5_PORTS: the ports are those the registry lists, here the instrument as COM120 (a PC
    # that has seen many adapters numbers new ones past COM99) and a Bluetooth port as COM121,
    # whose simulator must never be opened. The prefix's own COM1 (the machine's serial port)
    # comes off the list first: no test opens a port of the machine.
    unset QELT5_PORTS
    start_simulator "$linux_bin" --firmware "$firmware_dir/$base_file"
    map_com 120 "$scratch/sim"
    "$linux_bin/qelt5-bootsim" --connect-timeout 120 --link "$scratch/bluetooth" --report "$scratch/bluetooth.json" \
      >"$scratch/bluetooth.out" 2>&1 &
    bluetooth_pid=$!
    until_true "made the Bluetooth simulator's link" test -L "$scratch/bluetooth"
    map_com 121 "$scratch/bluetooth"
    for name in $(listed_ports); do
      timeout 60 wine reg delete "$serialcomm" /v "$name" /f >/dev/null 2>&1 || fail "cannot take $name off the list"
    done
    timeout 60 wine reg add "$serialcomm" /v '\Device\qelt5-test-COM120' /t REG_SZ /d COM120 /f >/dev/null 2>&1 \
      || fail "cannot list COM120"
    timeout 60 wine reg add "$serialcomm" /v '\Device\BthModem121' /t REG_SZ /d COM121 /f >/dev/null 2>&1 \
      || fail "cannot list COM121"
    [ "$(listed_ports | sort | tr '\n' ' ')" = '\Device\BthModem121 \Device\qelt5-test-COM120 ' ] \
      || fail "the registry lists other ports: $(listed_ports | tr '\n' ' ')"
    history_before=$(history_count COM120)
    start_in "$firmware_dir"
    main=$(window "$main_title")
    press "$main" alt+d
    said "log MAIN_LOG: Operation successful ..."
    simulator_ended 0
    jq -e '.image_matched == true' "$scratch/sim.json" >/dev/null || fail "the simulator did not receive the file"
    expect_history COM120 "$history_before" '.program == "loaderQelt5" and .port == 120 and .outcome == "success"'
    quit alt+q
    kill -TERM "$bluetooth_pid" 2>/dev/null || true
    wait "$bluetooth_pid" || true
    bluetooth_pid=
    jq -e '.banners_sent == 0' "$scratch/bluetooth.json" >/dev/null || fail "the Bluetooth port COM121 was opened"
    ;;
  busy)
    # Wine lets a second program open a COM port, so the other program is played by the window
    # itself: ports 5 and 6 both name COM5, and whichever opens second finds it held. The
    # instrument stays silent; Escape ends the scan, and the log names the port.
    export QELT5_PORTS=5=COM5,6=COM5
    instrument "$base_file" --banner-delay 100
    start_in "$firmware_dir"
    main=$(window "$main_title")
    press "$main" alt+d
    help=$(window "$popup_title")
    said "log HELP_TEXT: - Brancher le cordon USB"
    sleep 1  # a few looks, each finding COM5 held again
    press "$help" Escape
    gone "$popup_title" "$help"
    said "log MAIN_LOG: Le port COM5 est utilisé par un autre programme : fermez ce programme, puis réessayez."
    quit alt+q
    ;;
  *)
    fail "unknown case: give base, pack, error, hangup, unicode, com120 or busy"
    ;;
esac
echo "PASS ($case_name)"
