#!/usr/bin/env bash
# The Windows installer under Wine, as an administrator runs it: a silent install under Program
# Files, the installed programs, the Start-menu entry and the installed programs' entry in the
# registry, the installed window started on a display of its own (Xvfb) and quit by the keyboard;
# then a silent uninstall that removes all of it and leaves the operator's settings. Both there and
# in a folder of the administrator's choosing, the folder's rights are restricted to
# administrators before anything is put in it: Wine's icacls.exe changes nothing, so a stand-in
# (qelt5-icacls-recorder.exe, beside the programs in the Windows build) records what is asked.
# Usage: installer_test.sh SETUP_EXE; needs QELT5_WINEPREFIX.
set -euo pipefail
setup=$1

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
recorder="$(dirname "$setup")/bin/qelt5-icacls-recorder.exe"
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

# install ARGS...: the installer, silent, with the stand-in for icacls.exe.
install() {
  rm -f "$icacls_log"
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;icacls.exe=n" timeout 120 wine "$setup" /S "$@" 2>>"$scratch/wine.log" ||
    fail "the installer ended with status $?: $(cat "$scratch/wine.log")"
}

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

# uninstall FOLDER: the uninstaller there, silent, and its wait for the copy it runs from.
uninstall() {
  timeout 120 wine "$1/uninstall.exe" /S 2>>"$scratch/wine.log" || fail "the uninstaller ended with status $?: $(cat "$scratch/wine.log")"
  for _ in $(seq 1 120); do
    timeout 60 wine reg query "$key" >/dev/null 2>&1 || break
    sleep 0.5
  done
}

product="QELT5 Firmware Loader"
dir="$WINEPREFIX/drive_c/Program Files/$product"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$product.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\qelt5-loader'
appdata=$(winepath -u "$(timeout 60 wine cmd /c echo %APPDATA% | tr -d '\r')")
[ -d "$appdata" ] || fail "no %APPDATA% folder in the prefix ($appdata)"
settings="$appdata/qelt5-loader"

# What an earlier run that failed half-way may have left.
rm -rf "$dir" "$settings" "$shortcut"
timeout 60 wine reg delete "$key" /f >/dev/null 2>&1 || true

# Wine's own complaints go to a log, shown when something fails.
install
expect_restricted 'C:\Program Files\QELT5 Firmware Loader'
for f in loaderQelt5.exe qelt5-update.exe loaderQelt5.uir README.txt copyright.txt uninstall.exe; do
  [ -f "$dir/$f" ] || fail "$f is not in $dir"
done
[ -f "$shortcut" ] || fail "no Start-menu entry $shortcut"
tr -d '\r' <"$dir/README.txt" | grep -q "^QELT5 Firmware Loader 1.07 for Windows" || fail "README.txt"

entry=$(timeout 60 wine reg query "$key" | tr -d '\r')
echo "$entry"
for value in "DisplayName +REG_SZ +$product\$" "DisplayVersion +REG_SZ +1\.07\$" "Publisher +REG_SZ +." \
             "EstimatedSize +REG_DWORD +0x" "DisplayIcon +REG_SZ +C:\\\\Program Files\\\\$product\\\\loaderQelt5\.exe" \
             "UninstallString +REG_SZ +\"C:\\\\Program Files\\\\$product\\\\uninstall\.exe\"\$"; do
  grep -Eq "^ +$value" <<<"$entry" || fail "the uninstall entry has no value matching '$value'"
done
# Some hundreds of kilobytes at least: the size of what was put down, not a placeholder.
size=$(sed -n 's/^ *EstimatedSize *REG_DWORD *//p' <<<"$entry")
[ $((size)) -ge 500 ] || fail "EstimatedSize $size KB is too small for the programs"

help=$(timeout 60 wine "$dir/qelt5-update.exe" --help 2>&1) || fail "the installed qelt5-update.exe --help failed: $help"
grep -q -- "--firmware-dir" <<<"$help" || fail "the installed qelt5-update.exe printed no usage: $help"

# run_window FOLDER: the installed window there finds its resource file beside itself and shows
# its main panel (without it, a message box titled "loaderQelt5" would say so); Alt+Q
# ("__Quitter") ends it normally.
run_window() {
  (cd "$scratch" && exec wine "$1/loaderQelt5.exe") >"$scratch/window.log" 2>&1 &
  window=$!
  local panel=
  for _ in $(seq 1 600); do
    panel=$(xdotool search --name "^Loader QELT5 for ZQT6610/ZQT6611 version 1.07\$" 2>/dev/null | head -n 1) || true
    [ -n "$panel" ] && break
    kill -0 "$window" 2>/dev/null || fail "the installed window ended before its panel showed: $(cat "$scratch/window.log")"
    ! xdotool search --name "^loaderQelt5\$" >/dev/null 2>&1 ||
      fail "the installed window put up a message box instead of its panel: $(cat "$scratch/window.log")"
    sleep 0.1
  done
  [ -n "$panel" ] || fail "the installed window showed no main panel: $(cat "$scratch/window.log")"
  sleep 0.5
  xdotool windowfocus --sync "$panel"
  xdotool key alt+q
  local status=0
  for _ in $(seq 1 300); do
    kill -0 "$window" 2>/dev/null || break
    sleep 0.1
  done
  ! kill -0 "$window" 2>/dev/null || fail "the installed window did not end after Alt+Q"
  wait "$window" || status=$?
  window=
  [ "$status" -eq 0 ] || fail "the installed window ended with status $status: $(cat "$scratch/window.log")"
}
run_window "$dir"

# The installed window keeps its settings in %APPDATA%\qelt5-loader, never under Program Files,
# even where it may write there (as an administrator, or under Wine, which lets everybody).
[ -f "$settings/loaderQelt5.ini" ] || fail "the installed window wrote no settings in $settings"
for f in loaderQelt5.ini firmware-folder.txt; do
  [ ! -e "$dir/$f" ] || fail "the installed window wrote $f under Program Files"
done
# The operator's settings stay through the uninstall.
printf '3\n' >"$settings/loaderQelt5.ini"
md5sum "$settings/loaderQelt5.ini" >"$scratch/settings.md5"

# The uninstaller copies itself away and runs from there, so the first one returns at once; the
# uninstall entry goes last.
uninstall "$dir"
! timeout 60 wine reg query "$key" >/dev/null 2>&1 || fail "the uninstaller left the uninstall entry"
[ ! -e "$shortcut" ] || fail "the uninstaller left the Start-menu entry"
md5sum --quiet -c "$scratch/settings.md5" || fail "the uninstaller removed or changed settings"
[ ! -e "$dir" ] || fail "the uninstaller left $dir: $(ls -A "$dir")"
rm -rf "$settings" "$dir"

# A folder of the administrator's choosing, outside Program Files, gets the same rights (named
# without a space: the installer takes /D= unquoted, and Wine would quote it).
custom="$WINEPREFIX/drive_c/QELT5"
rm -rf "$custom"
install '/D=C:\QELT5'
[ -f "$custom/loaderQelt5.exe" ] || fail "nothing was installed in C:\QELT5"
expect_restricted 'C:\QELT5'
# Installed there, the window keeps its settings in %APPDATA% too, though Wine lets it write beside
# itself.
rm -f "$settings/loaderQelt5.ini"
run_window "$custom"
[ -f "$settings/loaderQelt5.ini" ] || fail "the window installed in C:\QELT5 wrote no settings in $settings"
[ ! -e "$custom/loaderQelt5.ini" ] || fail "the window installed in C:\QELT5 wrote its settings beside itself"
uninstall "$custom"
[ ! -e "$custom" ] || fail "the uninstaller left $custom: $(ls -A "$custom")"
rm -rf "$settings"
echo "installed, checked and uninstalled"
