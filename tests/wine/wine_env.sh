# Wine for the Windows programs' tests, sourced by the scripts that run them. QELT5_WINEPREFIX
# names the prefix (one per build tree, and one more for the window's tests, which run on a
# display); it is made on first use, under a lock, so that tests started side by side make it
# once. A fresh prefix takes about ten seconds and needs no display. Sourcing it also starts the
# prefix's server quietly (see the end).
: "${QELT5_WINEPREFIX:?QELT5_WINEPREFIX must name the Wine prefix}"
export WINEPREFIX=$QELT5_WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko: the programs under test are plain console programs.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

wine_prefix_ready() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.qelt5-ready-2" ]; then
      rm -rf "$WINEPREFIX"
      wineboot -i >/dev/null 2>&1
      # Wine draws the windows' frames itself: the tests' display has no window manager, and for
      # one that manages them Wine would wait two seconds at every window it hides.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.qelt5-ready-2"
    fi
  ) 9>"$WINEPREFIX.lock"
}

# map_com N DEVICE: the Windows programs see DEVICE (a pseudo-terminal) as COMN.
map_com() {
  ln -sfn "$2" "$WINEPREFIX/dosdevices/com$1"
}

unmap_com() {
  rm -f "$WINEPREFIX/dosdevices/com$1"
}

# The update history of the prefix's user, %LOCALAPPDATA%\qelt5-loader\history.jsonl.
wine_history=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/qelt5-loader/history.jsonl

# history_count DEVICE: how many lines of the history name DEVICE ("COM20").
history_count() {
  if [ -f "$wine_history" ]; then jq -c --arg device "$1" 'select(.device == $device)' "$wine_history" | grep -c . || true
  else echo 0; fi
}

# expect_history DEVICE BEFORE FILTER [JQ_OPTION...]: the history is valid UTF-8, each of its lines
# JSON, it names DEVICE once more than the BEFORE lines it did, and FILTER is true of the last of
# those. Needs the caller's fail.
expect_history() {
  local device=$1 before=$2 filter=$3
  shift 3
  iconv -f UTF-8 -t UTF-8 "$wine_history" >/dev/null 2>&1 || fail "no history $wine_history, or not UTF-8"
  jq -e . "$wine_history" >/dev/null 2>&1 || { cat "$wine_history"; fail "a line of the history is not JSON"; }
  [ "$(history_count "$device")" -eq $((before + 1)) ] || { cat "$wine_history"; fail "no new history line for $device"; }
  jq -c --arg device "$device" 'select(.device == $device)' "$wine_history" | tail -n 1 | jq -e "$@" "$filter" >/dev/null \
    || { cat "$wine_history"; fail "the history's line for $device fails: $filter $*"; }
}

wine_prefix_ready
# Wine's server opens a mapped pseudo-terminal as its controlling terminal, so each far end that
# closes sends it a hang-up, on which it dumps its objects to its standard error. Started here, it
# has nowhere to print them, rather than into the first Windows program's error output; it stays
# a minute after the last program (a server already running is left as it is).
wineserver -p 60 </dev/null >/dev/null 2>&1 || true
