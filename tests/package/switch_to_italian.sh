#!/usr/bin/env bash
# Run under xvfb-run: starts the window given as $1, ticks "Italiano" with the mouse and quits
# with the Italian button's shortcut (Alt+E, "Esci"), as an operator would. There is no window
# manager under xvfb, so the main window sits at the screen's origin and gets the focus directly.
# Exit status: the window's own, or 3 if it never appeared.
set -u
"$1" &
pid=$!
window=
for _ in $(seq 1 100); do
  window=$(xdotool search --name "Loader QELT5" 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then
  kill "$pid"
  exit 3
fi
sleep 0.5
xdotool windowfocus --sync "$window"
# The language buttons stand in the panel's right-hand box; "Italiano" is the last of the five.
xdotool mousemove --window "$window" 515 187 click 1
sleep 0.5
xdotool key alt+e
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill "$pid" 2>/dev/null
wait "$pid"
