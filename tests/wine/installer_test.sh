#!/usr/bin/env bash
# The Windows installer under Wine, as an administrator runs it: a silent install under Program
# Files, the installed programs, the Start-menu entry and the installed programs' entry in the
# registry, the installed window started on a display of its own (Xvfb) and quit by the keyboard;
# then a silent uninstall that removes all of it and leaves the operator's settings.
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
cleanup() {
  [ -z "$window" ] || kill "$window" 2>/dev/null || true
  end_wine
  rm -rf "$scratch"
}
trap cleanup EXIT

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
timeout 120 wine "$setup" /S 2>>"$scratch/wine.log" || fail "the installer ended with status $?: $(cat "$scratch/wine.log")"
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

# The installed window finds its resource file beside itself and shows its main panel (without it,
# a message box titled "loaderQelt5" would say so); Alt+Q ("__Quitter") ends it normally.
(cd "$scratch" && exec wine "$dir/loaderQelt5.exe") >"$scratch/window.log" 2>&1 &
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
sleep 0.5
xdotool windowfocus --sync "$panel"
xdotool key alt+q
status=0
for _ in $(seq 1 300); do
  kill -0 "$window" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "$window" 2>/dev/null || fail "the installed window did not end after Alt+Q"
wait "$window" || status=$?
window=
[ "$status" -eq 0 ] || fail "the installed window ended with status $status: $(cat "$scratch/window.log")"

# The installed window keeps its settings in %APPDATA%\qelt5-loader, never under Program Files,
# even where it may write there (as an administrator, or under Wine, which lets everybody).
[ -f "$settings/loaderQelt5.ini" ] || fail "the installed window wrote no settings in $settings"
for f in loaderQelt5.ini firmware-folder.txt; do
  [ ! -e "$dir/$f" ] || fail "the installed window wrote $f under Program Files"
done
# The operator's settings stay through the uninstall.
printf '3\n' >"$settings/loaderQelt5.ini"
md5sum "$settings/loaderQelt5.ini" >"$scratch/settings.md5"

uninstaller="$dir/uninstall.exe"
timeout 120 wine "$uninstaller" /S 2>>"$scratch/wine.log" || fail "the uninstaller ended with status $?: $(cat "$scratch/wine.log")"
# The uninstaller copies itself away and runs from there, so the first one returns at once; the
# uninstall entry goes last.
for _ in $(seq 1 120); do
  timeout 60 wine reg query "$key" >/dev/null 2>&1 || break
  sleep 0.5
done
! timeout 60 wine reg query "$key" >/dev/null 2>&1 || fail "the uninstaller left the uninstall entry"
[ ! -e "$shortcut" ] || fail "the uninstaller left the Start-menu entry"
md5sum --quiet -c "$scratch/settings.md5" || fail "the uninstaller removed or changed settings"
[ ! -e "$dir" ] || fail "the uninstaller left $dir: $(ls -A "$dir")"
rm -rf "$settings" "$dir"
echo "installed, checked and uninstalled"
