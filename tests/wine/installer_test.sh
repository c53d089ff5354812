#!/usr/bin/env bash
# The Windows installer under Wine. For all users, as an administrator runs it: a silent install
# under Program Files with its Start-menu entries, firmware folder, driver folder and installed
# programs' entry, its folder's rights restricted to administrators before anything is put in it;
# the installed window started on a display of its own (Xvfb); while it runs, a silent install and
# a silent uninstall refused without a change; then the window quit by the keyboard and a silent
# uninstall that removes all of it and leaves the operator's settings. The same rights in a folder
# of the administrator's choosing (C:\QELT5). For the operator alone (/CurrentUser), whose folder's
# rights are never touched: an older build installed, this one over it (the older one's
# uninstaller run first), the older one refused over it under /S and allowed with /AllowDowngrade,
# the window's settings in %APPDATA% even there and in a folder of his choosing, and the uninstall.
# Wine's icacls.exe changes nothing, so a stand-in (qelt5-icacls-recorder.exe, beside the programs
# in the Windows build) records what is asked.
# Usage: installer_test.sh SETUP_EXE NSI BIN NOTES ICON (the last four make the older build);
# needs QELT5_WINEPREFIX.
set -euo pipefail
setup=$1 nsi=$2 bin=$3 notes=$4 icon=$5

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$setup" ] || fail "no $setup: run scripts/package-windows"

# A display for every Windows program here, not only the window: the installer is a GUI program
# too, and Wine's desktop process, which the first of them starts, must have one for the window's
# panels to be made.
# shellcheck source=tests/wine/window_env.sh
. "$(dirname "$0")/window_env.sh"
scratch=$(mktemp -d)
window=
icacls="$WINEPREFIX/drive_c/windows/system32/icacls.exe"
recorder="$bin/qelt5-icacls-recorder.exe"
[ -f "$recorder" ] || fail "no $recorder: run scripts/build-windows"
cleanup() {
  [ -z "$window" ] || kill "$window" 2>/dev/null || true
  [ ! -f "$scratch/icacls.exe" ] || cp "$scratch/icacls.exe" "$icacls"
  end_wine
  rm -rf "$scratch"
}
trap cleanup EXIT
cp "$icacls" "$scratch/icacls.exe"
cp "$recorder" "$icacls"
export QELT5_ICACLS_LOG='C:\qelt5-icacls.txt'
icacls_log="$WINEPREFIX/drive_c/qelt5-icacls.txt"

# Every Windows program here finds the stand-in, not Wine's own icacls.exe.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}icacls.exe=n"

# expect_restricted FOLDER: the install owned FOLDER to Administrators, dropped every right given
# inside it and left it to administrators and SYSTEM to change and users to read and run, in that
# order, all before it put any file there.
expect_restricted() {
  local quoted="\"$1\"" calls
  calls=$(cat "$icacls_log" 2>/dev/null) || fail "icacls.exe was never run"
  echo "$calls"
  [ "$(grep -c . <<<"$calls")" -eq 3 ] || fail "icacls.exe was run $(grep -c . <<<"$calls") times, not 3"
  ! grep -qF "[loaderQelt5.exe there]" <<<"$calls" || fail "icacls.exe ran after the programs were put in $1"
  local expected=(
    "icacls.exe\" $quoted /setowner *S-1-5-32-544 /T /C /Q"
    "icacls.exe\" $quoted /reset /T /C /Q"
    "icacls.exe\" $quoted /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX *S-1-15-2-1:(OI)(CI)RX /C /Q"
  )
  local i
  for i in 0 1 2; do
    [[ "$(sed -n "$((i + 1))p" <<<"$calls")" == *"${expected[$i]}" ]] || fail "icacls.exe call $((i + 1)) is not ...${expected[$i]}"
  done
}

# expect_unrestricted FOLDER: the install left FOLDER's rights as they were (a per-user one).
expect_unrestricted() {
  [ ! -e "$icacls_log" ] || fail "a per-user install in $1 ran icacls.exe: $(cat "$icacls_log")"
}

# The same installer as an older release: only its version differs.
older="$scratch/older-setup.exe"
makensis -V1 -WX -INPUTCHARSET UTF8 -DVERSION=1.06 -DVERSION_QUAD=1.6.0.0 -DBIN="$bin" -DNOTES="$notes" \
  -DICON="$icon" -DOUTFILE="$older" "$nsi" >"$scratch/makensis.log" 2>&1 ||
  fail "makensis could not make the older installer: $(cat "$scratch/makensis.log")"

product="QELT5 Firmware Loader"
folder_of() { winepath -u "$(timeout 60 wine cmd /c echo "%$1%" | tr -d '\r')"; }
appdata=$(folder_of APPDATA)
localappdata=$(folder_of LOCALAPPDATA)
userprofile=$(folder_of USERPROFILE)
public=$(folder_of PUBLIC)
[ -d "$appdata" ] || fail "no %APPDATA% folder in the prefix ($appdata)"
settings="$appdata/qelt5-loader"
machine_dir="$WINEPREFIX/drive_c/Program Files/$product"
user_dir="$localappdata/Programs/$product"
machine_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
user_menu="$appdata/Microsoft/Windows/Start Menu/Programs"
machine_firmware="$public/Documents/QELT5 Firmware"
user_firmware="$userprofile/Documents/QELT5 Firmware"
user_desktop="$userprofile/Desktop"
machine_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\qelt5-loader'
user_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\qelt5-loader'

# What an earlier run that failed half-way may have left.
rm -rf "$machine_dir" "$user_dir" "$settings" "$machine_firmware" "$user_firmware" \
  "$machine_menu/$product"*.lnk "$user_menu/$product"*.lnk "$user_desktop/$product.lnk"
for key in "$machine_key" "$user_key"; do timeout 60 wine reg delete "$key" /f >/dev/null 2>&1 || true; done

# Runs a Windows program, its exit status in $status and Wine's own complaints in a log, shown when
# something fails.
run() {
  status=0
  timeout 120 wine "$@" 2>>"$scratch/wine.log" || status=$?
}
entry_of() { timeout 60 wine reg query "$1" 2>/dev/null | tr -d '\r'; }
has_value() { grep -Eq "^ +$2" <<<"$(entry_of "$1")"; }
# The uninstaller copies itself away and runs from there, so the first one returns at once; the
# uninstall entry goes last.
wait_entry_gone() {
  for _ in $(seq 1 120); do
    timeout 60 wine reg query "$1" >/dev/null 2>&1 || return 0
    sleep 0.5
  done
  fail "the uninstaller left the uninstall entry $1"
}
# What a refused run must leave as it was.
snapshot() { (cd "$1" && find . -type f -exec md5sum {} + | sort) >"$scratch/$2"; entry_of "$3" >>"$scratch/$2"; }

# The installed window, from folder $1, started and shown; Alt+Q ("__Quitter") ends it normally.
start_window() {
  (cd "$scratch" && exec wine "$1/loaderQelt5.exe") >"$scratch/window.log" 2>&1 &
  window=$!
  panel=
  for _ in $(seq 1 600); do
    panel=$(xdotool search --name "^Loader QELT5 for ZQT6610/ZQT6611 version 1.07\$" 2>/dev/null | head -n 1) || true
    [ -n "$panel" ] && break
    kill -0 "$window" 2>/dev/null || fail "the installed window ended before its panel showed: $(cat "$scratch/window.log")"
    ! xdotool search --name "^loaderQelt5\$" >/dev/null 2>&1 ||
      fail "the installed window put up a message box instead of its panel: $(cat "$scratch/window.log")"
    sleep 0.1
  done
  [ -n "$panel" ] || fail "the installed window showed no main panel: $(cat "$scratch/window.log")"
}
quit_window() {
  sleep 0.5
  xdotool windowfocus --sync "$panel"
  xdotool key alt+q
  local ended=0
  for _ in $(seq 1 300); do
    kill -0 "$window" 2>/dev/null || break
    sleep 0.1
  done
  ! kill -0 "$window" 2>/dev/null || fail "the installed window did not end after Alt+Q"
  wait "$window" || ended=$?
  window=
  [ "$ended" -eq 0 ] || fail "the installed window ended with status $ended: $(cat "$scratch/window.log")"
}
# The installed window keeps its settings in %APPDATA%\qelt5-loader, never in its own folder,
# even where it may write there (as an administrator, or under Wine, which lets everybody).
check_settings_outside() {
  [ -f "$settings/loaderQelt5.ini" ] || fail "the window installed in $1 wrote no settings in $settings"
  for f in loaderQelt5.ini firmware-folder.txt; do
    [ ! -e "$1/$f" ] || fail "the window installed in $1 wrote $f there"
  done
}

# --- For all users (an administrator's default; asked for here) ---------------------------------
rm -f "$icacls_log"
run "$setup" /S /AllUsers
[ "$status" -eq 0 ] || fail "the installer ended with status $status: $(cat "$scratch/wine.log")"
expect_restricted 'C:\Program Files\QELT5 Firmware Loader'
for f in loaderQelt5.exe qelt5-update.exe loaderQelt5.uir README.txt copyright.txt uninstall.exe DriverUSB/README.txt; do
  [ -f "$machine_dir/$f" ] || fail "$f is not in $machine_dir"
done
[ -f "$machine_menu/$product.lnk" ] || fail "no Start-menu entry $machine_menu/$product.lnk"
[ -f "$machine_menu/$product - qelt5-update.lnk" ] || fail "no Start-menu entry for the command prompt"
[ ! -e "$WINEPREFIX/drive_c/users/Public/Desktop/$product.lnk" ] || fail "a desktop shortcut nobody asked for"
# The window starts on the firmware folder, which every user may write.
[ -d "$machine_firmware" ] || fail "no firmware folder $machine_firmware"
strings -el "$machine_menu/$product.lnk" | grep -q '"C:.*\\Documents\\QELT5 Firmware"$' ||
  fail "the Start-menu entry does not start the window on the firmware folder"
strings -el "$machine_menu/$product - qelt5-update.lnk" | grep -q 'PATH=C:\\Program Files\\QELT5 Firmware Loader;%PATH%' ||
  fail "the command prompt's entry does not put qelt5-update on the PATH"
tr -d '\r' <"$machine_dir/README.txt" | grep -q "^QELT5 Firmware Loader 1.07 for Windows" || fail "README.txt"
tr -d '\r' <"$machine_dir/README.txt" | grep -q "QELT5 Firmware" || fail "README.txt names no firmware folder"
grep -q "Device Manager" "$machine_dir/DriverUSB/README.txt" || fail "DriverUSB/README.txt"
grep -q "Gestionnaire de périphériques" "$machine_dir/DriverUSB/README.txt" || fail "DriverUSB/README.txt in French"
! timeout 60 wine reg query "$user_key" >/dev/null 2>&1 || fail "an install for all users made an entry for one user"

entry=$(entry_of "$machine_key")
echo "$entry"
for value in "DisplayName +REG_SZ +$product\$" "DisplayVersion +REG_SZ +1\.07\$" "Publisher +REG_SZ +." \
             "EstimatedSize +REG_DWORD +0x" "DisplayIcon +REG_SZ +C:\\\\Program Files\\\\$product\\\\loaderQelt5\.exe" \
             "UninstallString +REG_SZ +\"C:\\\\Program Files\\\\$product\\\\uninstall\.exe\"\$" \
             "InstallerLanguage +REG_SZ +[0-9]+\$"; do
  grep -Eq "^ +$value" <<<"$entry" || fail "the uninstall entry has no value matching '$value'"
done
# Some hundreds of kilobytes at least: the size of what was put down, not a placeholder.
size=$(sed -n 's/^ *EstimatedSize *REG_DWORD *//p' <<<"$entry")
[ $((size)) -ge 500 ] || fail "EstimatedSize $size KB is too small for the programs"

# The installer's version information names the programs' product and copyright.
copyright=$(strings -el "$machine_dir/loaderQelt5.exe" | grep -m1 '^Copyright ') || fail "loaderQelt5.exe names no copyright"
for text in "$copyright" "$product"; do
  strings -el "$setup" | grep -qxF "$text" || fail "the installer's version information lacks '$text'"
done

help=$(timeout 60 wine "$machine_dir/qelt5-update.exe" --help 2>&1) || fail "the installed qelt5-update.exe --help failed: $help"
grep -q -- "--firmware-dir" <<<"$help" || fail "the installed qelt5-update.exe printed no usage: $help"

# The installed window finds its resource file beside itself and shows its main panel (without it,
# a message box titled "loaderQelt5" would say so). While it runs, neither an install nor an
# uninstall touches a file or the entry, and both say so by their status.
start_window "$machine_dir"
snapshot "$machine_dir" before "$machine_key"
run "$setup" /S
[ "$status" -eq 3 ] || fail "an install while the window runs ended with status $status, not 3"
# Run in place (_?=, a short name: NSIS takes the rest of the line, which Wine would quote).
run "$machine_dir/uninstall.exe" /S "_?=$(winepath -s "$(winepath -w "$machine_dir")" | tr -d '\r')"
[ "$status" -eq 3 ] || fail "an uninstall while the window runs ended with status $status, not 3"
snapshot "$machine_dir" after "$machine_key"
diff "$scratch/before" "$scratch/after" >&2 || fail "a refused install or uninstall changed the install"
quit_window
check_settings_outside "$machine_dir"

# qelt5-update marks itself running as well: here waiting for an instrument on a port that no
# device is behind.
mkdir "$scratch/firmware"
printf 'firmware\n' >"$scratch/firmware/K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin"
QELT5_PORTS=1=COM200 wine "$machine_dir/qelt5-update.exe" --wait 60 --firmware-dir "$(winepath -w "$scratch/firmware")" \
  >"$scratch/update.log" 2>&1 &
update=$!
# It says nothing while it waits: until it is up, an install goes through (the same version again).
for _ in $(seq 1 20); do
  kill -0 "$update" 2>/dev/null || fail "qelt5-update ended: $(cat "$scratch/update.log")"
  run "$setup" /S
  [ "$status" -eq 0 ] || break
  sleep 0.5
done
kill "$update" 2>/dev/null || true
wait "$update" || true
[ "$status" -eq 3 ] || fail "an install while qelt5-update runs ended with status $status, not 3: $(cat "$scratch/update.log")"

# The operator's settings and firmware stay through the uninstall.
printf '3\n' >"$settings/loaderQelt5.ini"
md5sum "$settings/loaderQelt5.ini" >"$scratch/settings.md5"
printf 'firmware\n' >"$machine_firmware/K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin"
run "$machine_dir/uninstall.exe" /S
[ "$status" -eq 0 ] || fail "the uninstaller ended with status $status"
wait_entry_gone "$machine_key"
for f in "$product.lnk" "$product - qelt5-update.lnk"; do
  [ ! -e "$machine_menu/$f" ] || fail "the uninstaller left the Start-menu entry $f"
done
md5sum --quiet -c "$scratch/settings.md5" || fail "the uninstaller removed or changed settings"
[ -f "$machine_firmware/K61520R00_P_CODE_V1_07_QELT5_100Kpts.bin" ] || fail "the uninstaller removed the firmware"
[ ! -e "$machine_dir" ] || fail "the uninstaller left $machine_dir: $(ls -A "$machine_dir")"
rm -rf "$settings" "$machine_firmware"

# A folder of the administrator's choosing, outside Program Files, gets the same rights (named
# without a space: the installer takes /D= unquoted, and Wine would quote it). Installed there, the
# window keeps its settings in %APPDATA% too, though Wine lets it write beside itself.
custom="$WINEPREFIX/drive_c/QELT5"
rm -rf "$custom"
rm -f "$icacls_log"
run "$setup" /S /AllUsers '/D=C:\QELT5'
[ "$status" -eq 0 ] || fail "the install into C:\QELT5 ended with status $status: $(cat "$scratch/wine.log")"
[ -f "$custom/loaderQelt5.exe" ] || fail "nothing was installed in C:\QELT5"
expect_restricted 'C:\QELT5'
start_window "$custom"
quit_window
check_settings_outside "$custom"
run "$custom/uninstall.exe" /S
[ "$status" -eq 0 ] || fail "the uninstaller in C:\QELT5 ended with status $status"
wait_entry_gone "$machine_key"
[ ! -e "$custom" ] || fail "the uninstaller left $custom: $(ls -A "$custom")"
rm -rf "$settings" "$machine_firmware"

# --- For the operator alone, from an older version --------------------------------------------
rm -f "$icacls_log"
run "$older" /S /CurrentUser
[ "$status" -eq 0 ] || fail "the older installer ended with status $status: $(cat "$scratch/wine.log")"
expect_unrestricted "$user_dir"
[ -f "$user_dir/loaderQelt5.exe" ] || fail "a per-user install put no loaderQelt5.exe in $user_dir"
[ -f "$user_menu/$product.lnk" ] || fail "a per-user install made no Start-menu entry in $user_menu"
[ -d "$user_firmware" ] || fail "a per-user install made no firmware folder $user_firmware"
has_value "$user_key" "DisplayVersion +REG_SZ +1\.06\$" || fail "no per-user entry for 1.06: $(entry_of "$user_key")"
! timeout 60 wine reg query "$machine_key" >/dev/null 2>&1 || fail "a per-user install made an entry for all users"
# A desktop shortcut, as the older version made it when asked: its uninstaller takes it away.
cp "$user_menu/$product.lnk" "$user_desktop/$product.lnk"

rm -f "$icacls_log"
run "$setup" /S /CurrentUser
[ "$status" -eq 0 ] || fail "the upgrade ended with status $status: $(cat "$scratch/wine.log")"
expect_unrestricted "$user_dir"
has_value "$user_key" "DisplayVersion +REG_SZ +1\.07\$" || fail "the upgrade left the entry at: $(entry_of "$user_key")"
[ ! -e "$user_desktop/$product.lnk" ] || fail "the upgrade did not run the older version's uninstaller first"
for f in loaderQelt5.exe qelt5-update.exe loaderQelt5.uir uninstall.exe DriverUSB/README.txt; do
  [ -f "$user_dir/$f" ] || fail "$f is not in $user_dir after the upgrade"
done

snapshot "$user_dir" before "$user_key"
run "$older" /S /CurrentUser
[ "$status" -eq 4 ] || fail "the older installer over the newer one under /S ended with status $status, not 4"
snapshot "$user_dir" after "$user_key"
diff "$scratch/before" "$scratch/after" >&2 || fail "a refused downgrade changed the install"

start_window "$user_dir"
run "$setup" /S /CurrentUser
[ "$status" -eq 3 ] || fail "a per-user install while its window runs ended with status $status, not 3"
quit_window
check_settings_outside "$user_dir"

run "$older" /S /CurrentUser /AllowDowngrade
[ "$status" -eq 0 ] || fail "the downgrade with /AllowDowngrade ended with status $status"
has_value "$user_key" "DisplayVersion +REG_SZ +1\.06\$" || fail "the downgrade left the entry at: $(entry_of "$user_key")"

# A file that cannot be removed keeps the entry, so that the uninstall can be run again. (The tests
# may run as root, whom no permission stops: a folder in the file's place is what cannot go.)
rm "$user_dir/DriverUSB/README.txt"
mkdir -p "$user_dir/DriverUSB/README.txt/kept"
run "$user_dir/uninstall.exe" /S "_?=$(winepath -s "$(winepath -w "$user_dir")" | tr -d '\r')"
rm -r "$user_dir/DriverUSB/README.txt"
[ "$status" -eq 5 ] || fail "an uninstall that left a file ended with status $status, not 5"
[ ! -e "$user_dir/loaderQelt5.exe" ] || fail "the uninstaller kept loaderQelt5.exe"
has_value "$user_key" "DisplayVersion +REG_SZ" || fail "the uninstaller removed the entry of an install it left a file of"
run "$user_dir/uninstall.exe" /S
[ "$status" -eq 0 ] || fail "the per-user uninstaller ended with status $status"
wait_entry_gone "$user_key"
[ ! -e "$user_dir" ] || fail "the per-user uninstaller left $user_dir: $(ls -A "$user_dir")"
[ ! -e "$user_menu/$product.lnk" ] || fail "the per-user uninstaller left the Start-menu entry"
[ -d "$user_firmware" ] || fail "the per-user uninstaller removed the firmware folder"
rm -rf "$settings"

# A folder of the operator's own choosing: still not a rights change, and the window installed
# there keeps its settings in %APPDATA% (his install's entry names the folder).
custom="$WINEPREFIX/drive_c/QELT5-mine"
rm -rf "$custom"
rm -f "$icacls_log"
run "$setup" /S /CurrentUser '/D=C:\QELT5-mine'
[ "$status" -eq 0 ] || fail "the per-user install into C:\QELT5-mine ended with status $status: $(cat "$scratch/wine.log")"
[ -f "$custom/loaderQelt5.exe" ] || fail "nothing was installed in C:\QELT5-mine"
expect_unrestricted "$custom"
start_window "$custom"
quit_window
check_settings_outside "$custom"
run "$custom/uninstall.exe" /S
[ "$status" -eq 0 ] || fail "the per-user uninstaller in C:\QELT5-mine ended with status $status"
wait_entry_gone "$user_key"
[ ! -e "$custom" ] || fail "the per-user uninstaller left $custom: $(ls -A "$custom")"
rm -rf "$settings" "$user_firmware"
echo "installed, checked and uninstalled, for all users and for one"
