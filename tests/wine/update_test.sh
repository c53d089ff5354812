#!/usr/bin/env bash
# qelt5-update.exe under Wine against the Linux simulator: each qelt5-bootsim's pseudo-terminal
# is mapped to a COM port of the Wine prefix, and the Windows program updates it from there.
# Usage: update_test.sh WINDOWS_BIN LINUX_BIN CASE (base, error, all, registry, com120, busy,
# unicode, usage, lettercase, empty, planted, paths, outputs); needs QELT5_WINEPREFIX. COM ports
# 20..39, 120 and 121 belong to these tests.
set -euo pipefail
windows_bin=$1
linux_bin=$2
case_name=$3
exe=$windows_bin/qelt5-update.exe
scale=0.05  # the silence watchdog (60 s scaled) fires after 3 s: room for Wine's slower threads
base_file=K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin

fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }
# Each case names its ports itself, or none (the registry's).
unset QELT5_PORTS
[ -f "$exe" ] || fail "no $exe: run scripts/build-windows"

# shellcheck source=tests/wine/wine_env.sh
. "$(dirname "$0")/wine_env.sh"
scratch=$(mktemp -d)
declare -A instruments=()  # COM port number -> qelt5-bootsim's process id
registry_values=()  # the values this test lists under SERIALCOMM
registry_keys=()  # the keys this test writes, deleted with all below them
mapped_drive=
cleanup() {
  local com value
  [ -z "$mapped_drive" ] || rm -f "$WINEPREFIX/dosdevices/$mapped_drive"
  for com in "${!instruments[@]}"; do
    kill "${instruments[$com]}" 2>/dev/null || true
    unmap_com "$com"
  done
  for value in "${registry_values[@]}"; do
    timeout 60 wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "$value" /f >/dev/null 2>&1 || true
  done
  for value in "${registry_keys[@]}"; do
    timeout 60 wine reg delete "$value" /f >/dev/null 2>&1 || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

firmware=$scratch/firmware
mkdir -p "$firmware"
"$linux_bin/qelt5-make-firmware" "$firmware/$base_file" 40000 >/dev/null  # 2 blocks

# start_instrument COM ARGS...: a simulator of the base model, seen by Windows as COM<COM>.
start_instrument() {
  local com=$1; shift
  local link=$scratch/sim$com
  "$linux_bin/qelt5-bootsim" --firmware "$firmware/$base_file" --time-scale "$scale" \
    --connect-timeout 60 --link "$link" --report "$link.json" "$@" >"$link.out" 2>&1 &
  instruments[$com]=$!
  local tries=0
  until [ -L "$link" ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || fail "qelt5-bootsim made no link $link: $(cat "$link.out")"
    sleep 0.1
  done
  # Through the link, which the simulator removes as it ends: a program still listening then finds
  # no COM port there, rather than whatever pseudo-terminal takes the number next (another test's).
  map_com "$com" "$link"
}

# list_port NAME COM: the registry lists COM (its SERIALCOMM value NAME, a driver's device path).
list_port() {
  registry_values+=("$1")
  timeout 60 wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "$1" /t REG_SZ /d "$2" /f >/dev/null 2>&1 \
    || fail "cannot list $2 in the registry"
}

# update ARGS...: runs qelt5-update.exe with the report on standard output; sets $status.
update() {
  status=0
  QELT5_TIME_SCALE=$scale timeout 120 wine "$exe" --firmware-dir "$firmware" --json - "$@" \
    </dev/null >"$scratch/report.json" 2>"$scratch/progress.txt" || status=$?
}

show_run() {
  echo "--- report"; cat "$scratch/report.json" 2>/dev/null || echo "(none)"
  echo "--- progress"; cat "$scratch/progress.txt" 2>/dev/null || echo "(none)"
  local out
  for out in "$scratch"/sim*.out; do [ -f "$out" ] && { echo "--- $out"; cat "$out"; }; done
  return 0
}

expect_status() {
  [ "$status" -eq "$1" ] || { show_run; fail "qelt5-update.exe exited with $status, expected $1"; }
}

# expect_report FILTER [JQ_OPTION...]: the report is valid UTF-8 JSON, and the jq FILTER (with
# the options, --arg NAME VALUE say) gives true for it.
expect_report() {
  local filter=$1; shift
  iconv -f UTF-8 -t UTF-8 "$scratch/report.json" >/dev/null 2>&1 || { show_run; fail "the report is not valid UTF-8"; }
  jq -e "$@" "$filter" "$scratch/report.json" >/dev/null 2>&1 || { show_run; fail "the report fails: $filter $*"; }
}

# expect_instrument COM STATUS: the simulator on COM<COM> ended with STATUS (0 a correct update,
# 3 its fault was played and nothing else was wrong). Its own time-outs bound the wait.
expect_instrument() {
  local com=$1 expected=$2 got=0
  wait "${instruments[$com]}" || got=$?
  unset "instruments[$com]"
  unmap_com "$com"
  [ "$got" -eq "$expected" ] || { show_run; fail "qelt5-bootsim on COM$com exited with $got, expected $expected"; }
}

# expect_updated COM: the simulator on COM<COM> saw a correct update that brought it the whole
# file (it compared every block with the file's bytes), and the report has it under COM<COM>.
expect_updated() {
  expect_instrument "$1" 0
  jq -e '.image_matched == true' "$scratch/sim$1.json" >/dev/null 2>&1 \
    || { cat "$scratch/sim$1.json"; fail "COM$1 did not receive the firmware file"; }
  expect_report '[.instruments[] | select(.device == $device)] | length == 1' --arg device "COM$1"
}

case $case_name in
  base)
    # Port 20 is COM20 through QELT5_PORTS; the update sends the file whole and reports it.
    start_instrument 20
    history_before=$(history_count COM20)
    QELT5_PORTS=20=COM20 update --port COM20 --wait 30
    expect_status 0
    expect_updated 20
    # Its line in the user's history, in the prefix's %LOCALAPPDATA%.
    expect_history COM20 "$history_before" '.program == "qelt5-update" and .front_end == "command line" and
      .port == 20 and .outcome == "success" and .blocks_sent == 2 and .firmware.sha256 == $sha and
      (.firmware.file | endswith($tail))' --arg sha "$(sha256sum "$firmware/$base_file" | cut -d' ' -f1)" \
      --arg tail "\\$base_file"
    expect_report '.exit_status == 0 and (.instruments | length) == 1'
    expect_report '.instruments[0] | .outcome == "success" and .reason == "successful update" and .blocks_sent == 2'
    expect_report '.instruments[0].firmware.sha256 == $sha' --arg sha "$(sha256sum "$firmware/$base_file" | cut -d' ' -f1)"
    grep -qF "COM20 COM20 base: programming" "$scratch/progress.txt" || { show_run; fail "no progress line"; }
    ;;
  error)
    start_instrument 21 --error-after-blocks 1
    QELT5_PORTS=21=COM21 update --port 21 --wait 30
    expect_status 1
    expect_instrument 21 3
    expect_report '.exit_status == 1 and (.instruments | length) == 1'
    expect_report '.instruments[0] | .outcome == "failure" and .reason == "bootloader error"'
    ;;
  all)
    # Two at once; the ports named in the other forms Windows programs accept.
    start_instrument 22
    start_instrument 23
    QELT5_PORTS=22=COM22,23=COM23 update --all --wait 5 --port com22 --port '\\.\COM23'
    expect_status 0
    expect_updated 22
    expect_updated 23
    expect_report '[.instruments[].outcome] == ["success", "success"] and .exit_status == 0'
    ;;
  registry)
    # Without QELT5_PORTS the ports are the COM ports the registry lists, port n being COMn (not
    # numbered by their order: the registry also lists COM1).
    start_instrument 24
    list_port qelt5-test-COM24 COM24
    update --port 24 --wait 30
    expect_status 0
    expect_updated 24
    expect_report '.instruments[0] | .port == 24 and .outcome == "success"'
    ;;
  com120)
    # A PC that has seen many adapters numbers new ones past COM99. The registry lists the
    # instrument as COM120, and a Bluetooth port as COM121, whose simulator must never be opened.
    start_instrument 120
    start_instrument 121
    list_port '\Device\qelt5-test-COM120' COM120
    list_port '\Device\BthModem120' COM121
    update --port COM120 --wait 30
    expect_status 0
    expect_updated 120
    expect_report '.instruments[0] | .port == 120 and .device == "COM120" and .outcome == "success"'
    # Without --port every listed port would listen, the prefix's own COM1 (the machine's serial
    # port) included, which no test opens: QELT5_PORTS names the one port instead.
    start_instrument 120
    QELT5_PORTS=120=COM120 update --wait 30
    expect_status 0
    expect_updated 120
    expect_report '.instruments[0] | .port == 120 and .outcome == "success"'
    # The Bluetooth port is left out, even when named.
    update --port COM121 --wait 2
    expect_status 3
    kill -TERM "${instruments[121]}" 2>/dev/null || true
    expect_instrument 121 1
    jq -e '.banners_sent == 0' "$scratch/sim121.json" >/dev/null 2>&1 \
      || { show_run; cat "$scratch/sim121.json"; fail "the Bluetooth port COM121 was opened"; }
    ;;
  busy)
    # Wine lets a second program open a COM port, so the other program is played by this one:
    # ports 26 and 27 both name COM26, and whichever opens second finds it held. The instrument
    # stays silent; the run ends without one and names the port.
    start_instrument 26 --banner-delay 200
    QELT5_PORTS=26=COM26,27=COM26 update --wait 2
    expect_status 3
    grep -qF "COM26 is held by another program: close that program, then try again" "$scratch/progress.txt" \
      || { show_run; fail "the held port is not named"; }
    ;;
  unicode)
    # A firmware folder named with accents and CJK characters, the report written into it: the
    # arguments reach the program as UTF-16 and every path goes to Windows as UTF-16.
    folder="$scratch/firmware é ü 日本"
    mkdir -p "$folder"
    cp "$firmware/$base_file" "$folder/"
    start_instrument 25
    # A report from an earlier run is there: the new one replaces it whole (MoveFileEx), leaving
    # no part of itself beside it.
    echo '{"last": true}' >"$folder/rapport é ü 日本.json"
    status=0
    LC_ALL=C.UTF-8 QELT5_PORTS=25=COM25 QELT5_TIME_SCALE=$scale timeout 120 wine "$exe" --port 25 --wait 30 \
      --firmware-dir "$folder" --json "$folder/rapport é ü 日本.json" </dev/null >"$scratch/progress.txt" 2>&1 || status=$?
    cp "$folder/rapport é ü 日本.json" "$scratch/report.json" 2>/dev/null || true
    expect_status 0
    expect_updated 25
    expect_report '.instruments[0].firmware.file | endswith($tail)' --arg tail "\\firmware é ü 日本\\$base_file"
    expect_report '.exit_status == 0 and (.instruments | length) == 1'
    ! ls "$folder" | grep -qF '.part-' || { ls -la "$folder"; fail "a part of the report was left beside it"; }
    ;;
  lettercase)
    # Windows finds a file whatever the letter case of its name, and so must a checksum line: one
    # that names the firmware in lower case, with a digest that is not the file's, keeps it from
    # being sent, in SHA256SUMS and in the firmware's own .sha256 (found in lower case too).
    lower=$(printf '%s' "$base_file" | tr '[:upper:]' '[:lower:]')
    com=30
    for checksum_file in SHA256SUMS "$lower.sha256"; do
      rm -f "$firmware/SHA256SUMS" "$firmware/$lower.sha256"
      printf '%064d  %s\n' 0 "$lower" >"$firmware/$checksum_file"
      start_instrument $com
      QELT5_PORTS=$com=COM$com update --port $com --wait 30
      expect_status 4
      grep -qF "does not match its published checksum in" "$scratch/progress.txt" \
        || { show_run; fail "$checksum_file: no checksum refusal"; }
      expect_report '.instruments[0] | .outcome == "not started" and .reason == "file refused"'
      # Its report says what it received, whatever its status once stopped.
      kill "${instruments[$com]}" 2>/dev/null || true
      wait "${instruments[$com]}" || true
      unset "instruments[$com]"
      unmap_com $com
      jq -e '.start_received == false' "$scratch/sim$com.json" >/dev/null 2>&1 \
        || { cat "$scratch/sim$com.json"; fail "$checksum_file: the instrument got START"; }
      com=$((com + 1))
    done
    ;;
  usage)
    status=0
    timeout 60 wine "$exe" --help >"$scratch/help.txt" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "--help exited with $status"
    grep -qF -- "--port N|COMn" "$scratch/help.txt" || { cat "$scratch/help.txt"; fail "the usage does not name COM ports"; }
    grep -qF -- 'AppData\Local\qelt5-loader\history.jsonl' "$scratch/help.txt" \
      || { cat "$scratch/help.txt"; fail "the usage does not name the history in the local application data"; }
    grep -qE -- '^  4 +a firmware file missing' "$scratch/help.txt" \
      || { cat "$scratch/help.txt"; fail "the usage does not give status 4 to a refused firmware file"; }
    # The ports it would listen on, named as COM ports, none opened (COM4 and COM9 lead nowhere).
    status=0
    QELT5_PORTS=4=COM4,9=COM9 timeout 60 wine "$exe" --list-ports --json - >"$scratch/ports.json" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { cat "$scratch/ports.json"; fail "--list-ports exited with $status"; }
    jq -e '.program == "qelt5-update" and ([.ports[] | "\(.port)=\(.device)"] == ["4=COM4", "9=COM9"])' \
      "$scratch/ports.json" >/dev/null || { cat "$scratch/ports.json"; fail "--list-ports gave another list"; }
    # The ids and description of a USB serial port, from the device instance that names the port
    # in its Device Parameters: a USB one with a FriendlyName, an FTDI-bus one with only a DeviceDesc.
    usb='HKLM\SYSTEM\CurrentControlSet\Enum\USB\VID_0403&PID_6001'
    ftdi='HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\VID_0403+PID_6015+DK0ABCDEA'
    registry_keys+=("$usb" "$ftdi")
    for entry in "$usb\\A12345\\Device Parameters|PortName|COM33" \
                 "$usb\\A12345|FriendlyName|USB Serial Port (COM33)" \
                 "$usb\\A12345|DeviceDesc|@oem3.inf,%usb.desc%;not this one" \
                 "$ftdi\\0000\\Device Parameters|PortName|com34" \
                 "$ftdi\\0000|DeviceDesc|@oem12.inf,%ftdi.desc%;USB Serial Converter"; do
      IFS='|' read -r key name data <<<"$entry"
      timeout 60 wine reg add "$key" /v "$name" /t REG_SZ /d "$data" /f >/dev/null 2>&1 \
        || fail "could not write $key\\$name"
    done
    status=0
    QELT5_PORTS='4=COM4,33=COM33,34=\\.\COM34' timeout 60 wine "$exe" --list-ports --json - \
      >"$scratch/ports.json" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { cat "$scratch/ports.json"; fail "--list-ports exited with $status"; }
    jq -e '[.ports[] | [.port, .vendor_id, .product_id, .description]]
           == [[4, null, null, null], [33, "0403", "6001", "USB Serial Port (COM33)"],
               [34, "0403", "6015", "USB Serial Converter"]]' \
      "$scratch/ports.json" >/dev/null || { cat "$scratch/ports.json"; fail "--list-ports gave other USB details"; }
    status=0
    QELT5_PORTS=33=COM33 timeout 60 wine "$exe" --list-ports >"$scratch/ports.txt" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { cat "$scratch/ports.txt"; fail "--list-ports exited with $status"; }
    grep -qF 'COM33  COM33  0403:6001  USB Serial Port (COM33)' "$scratch/ports.txt" \
      || { cat "$scratch/ports.txt"; fail "--list-ports printed other USB details"; }
    status=0
    timeout 60 wine "$exe" --port /dev/ttyUSB0 >"$scratch/usage.txt" 2>&1 || status=$?
    [ "$status" -eq 2 ] || fail "--port /dev/ttyUSB0 exited with $status, expected 2"
    grep -qF "give --port 3 or --port COM3" "$scratch/usage.txt" || { cat "$scratch/usage.txt"; fail "the error does not show the COM form"; }
    # COM256 is the last COM port Windows numbers.
    status=0
    timeout 60 wine "$exe" --port COM257 >"$scratch/usage.txt" 2>&1 || status=$?
    [ "$status" -eq 2 ] || fail "--port COM257 exited with $status, expected 2"
    grep -qF "neither a port number 1..256 nor a COM port" "$scratch/usage.txt" \
      || { cat "$scratch/usage.txt"; fail "the error does not give the range 1..256"; }
    ;;
  empty)
    # A 0-byte file under the firmware's name (a failed download) would erase the instrument: it
    # is refused before "START" with the status of a refused file, and the advice to download it.
    : >"$firmware/$base_file"
    start_instrument 32
    QELT5_PORTS=32=COM32 update --port 32 --wait 30
    expect_status 4
    expect_report '.instruments[0] | .outcome == "not started" and .reason == "file refused"'
    grep -qF "$base_file is empty: download the firmware file again" "$scratch/progress.txt" \
      || { show_run; fail "no word of the empty file"; }
    kill "${instruments[32]}" 2>/dev/null || true
    wait "${instruments[32]}" 2>/dev/null || true
    jq -e '.start_received == false' "$scratch/sim32.json" >/dev/null 2>&1 \
      || { cat "$scratch/sim32.json" 2>/dev/null; fail "the instrument received START"; }
    ;;
  planted)
    # A copy kept in Downloads, with a DLL beside it under the name of one that a system DLL
    # imports (shcore.dll, imported by shell32): the program must not load it.
    downloads=$scratch/Downloads
    mkdir -p "$downloads"
    cp "$exe" "$downloads/"
    planted=$downloads/shcore.dll
    cp "$windows_bin/qelt5-planted.dll" "$planted"
    # The planted DLL does leave its mark when something loads it.
    timeout 60 wine rundll32.exe "$planted",Mark </dev/null >/dev/null 2>&1 || true
    [ -e "$planted.loaded" ] || fail "the planted DLL leaves no mark when loaded: the test shows nothing"
    rm -f "$planted.loaded"
    status=0
    timeout 60 wine "$downloads/qelt5-update.exe" --help </dev/null >"$scratch/help.txt" 2>&1 || status=$?
    [ ! -e "$planted.loaded" ] || fail "qelt5-update.exe loaded the shcore.dll planted beside it"
    [ "$status" -eq 0 ] || { cat "$scratch/help.txt"; fail "--help exited with $status beside a planted DLL"; }
    # Nor when it looks up the history's folder (shell32's known folders).
    timeout 60 wine "$downloads/qelt5-update.exe" --show-history 1 </dev/null >"$scratch/history.txt" 2>&1 || true
    [ ! -e "$planted.loaded" ] || fail "qelt5-update.exe loaded the shcore.dll planted beside it for --show-history"
    ;;
  paths)
    # The firmware folder as Windows users also type it: in the \\?\ form, and a drive's root
    # quoted ("Q:\"), which Windows' rule for a backslash before a quote hands over as Q:".
    folder_windows=$(winepath -w "$firmware")
    start_instrument 28
    QELT5_PORTS=28=COM28 update --port 28 --wait 30 --firmware-dir "\\\\?\\$folder_windows"
    expect_status 0
    expect_updated 28
    expect_report '.instruments[0].firmware.file == $file' --arg file "\\\\?\\$folder_windows\\$base_file"
    # A drive's root: a drive of the prefix mapped to the firmware folder.
    ln -sfn "$firmware" "$WINEPREFIX/dosdevices/q:"
    mapped_drive=q:
    start_instrument 29
    # What a quoted "Q:\" typed in a console reaches the program as, by the backslash-quote rule.
    QELT5_PORTS=29=COM29 update --port 29 --wait 30 --firmware-dir 'Q:"'
    expect_status 0
    expect_updated 29
    expect_report '.instruments[0].firmware.file == $file' --arg file "Q:\\$base_file"
    ;;
  outputs)
    # An output that is a firmware or checksum file as Windows names it (another letter case, the
    # \\?\ form, its short name), or two outputs that are one file, is refused before anything is
    # written or any port opened. COM39 is mapped to nothing: no port is listened on for long.
    sums="$firmware/SHA256SUMS"
    echo "$(sha256sum "$firmware/$base_file" | cut -d' ' -f1)  $base_file" >"$sums"
    before=$(cat "$firmware/$base_file" "$sums" | sha256sum)
    lower=$(echo "$firmware/$base_file" | tr 'A-Z' 'a-z')
    long=$(timeout 60 wine winepath -w "$sums" 2>/dev/null | tr -d '\r')
    short=$(timeout 60 wine winepath -s "$firmware/$base_file" 2>/dev/null | tr -d '\r')
    [ -n "$long" ] && [ -n "$short" ] || fail "winepath gave no Windows names"
    [ "$short" != "$(timeout 60 wine winepath -w "$firmware/$base_file" 2>/dev/null | tr -d '\r')" ] \
      || fail "winepath gave no short name for $base_file"
    check_refused() {
      local named=$1; shift
      status=0
      QELT5_PORTS=39=COM39 QELT5_TIME_SCALE=$scale timeout 60 wine "$exe" --port 39 --wait 1 --firmware-dir "$firmware" \
        "$@" </dev/null >"$scratch/progress.txt" 2>&1 || status=$?
      [ "$status" -eq 2 ] || { cat "$scratch/progress.txt"; fail "$* exited with $status, expected 2"; }
      grep -qF -- "$named" "$scratch/progress.txt" || { cat "$scratch/progress.txt"; fail "$* does not name $named"; }
      [ "$(cat "$firmware/$base_file" "$sums" | sha256sum)" = "$before" ] || fail "$* changed a file it reads"
    }
    check_refused "$lower" --json "$lower"
    check_refused "\\\\?\\$long" --events "\\\\?\\$long"
    check_refused "$short" --history "$short"
    check_refused "$scratch/OUT.json" --json "$scratch/Out.json" --events "$scratch/OUT.json"
    [ ! -e "$scratch/Out.json" ] && [ ! -e "$scratch/out.json" ] || fail "an output was made"
    ;;
  *)
    fail "unknown case: give base, error, all, registry, com120, busy, unicode, usage, lettercase, empty,
      planted, paths or outputs"
    ;;
esac
echo "wine $case_name: passed"
