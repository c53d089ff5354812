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

wine_prefix_ready
# Wine's server opens a mapped pseudo-terminal as its controlling terminal, so each far end that
# closes sends it a hang-up, on which it dumps its objects to its standard error. Started here, it
# has nowhere to print them, rather than into the first Windows program's error output; it stays
# a minute after the last program (a server already running is left as it is).
wineserver -p 60 </dev/null >/dev/null 2>&1 || true
