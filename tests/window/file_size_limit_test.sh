#!/usr/bin/env bash
# The window under the file-size limit (ulimit -f 0): the settings it writes as it quits cannot
# be written, and it says so and ends normally, rather than being ended by SIGXFSZ.
# Usage: file_size_limit_test.sh BIN_DIR (the build's bin folder). Runs on a display of its own.
set -euo pipefail
if [ "${1:-}" != --on-display ]; then
  exec xvfb-run -a "$0" --on-display "$@"
fi
bin=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A copy of its own, so that its settings go beside it, in the scratch folder.
cp "$bin/loaderQelt5" "$bin/loaderQelt5.uir" "$scratch/"
cd "$scratch"
export QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=$scratch/config XDG_STATE_HOME=$scratch/state
export QELT5_PORTS=  # no port at all: the machine's own are never opened
# The limit for the window alone: its standard error goes through a pipe, which has none.
( ulimit -f 0; exec ./loaderQelt5 ) 2> >(cat >"$scratch/errors.txt") &
window=$!
for _ in $(seq 100); do
  id=$(xdotool search --onlyvisible --name "QELT5" 2>/dev/null | head -1 || true)
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { kill "$window"; fail "the main panel did not show"; }
sleep 0.5
xdotool windowfocus --sync "$id" 2>/dev/null || true
xdotool key --window "$id" alt+q
status=0
for _ in $(seq 100); do kill -0 "$window" 2>/dev/null || break; sleep 0.1; done
kill -0 "$window" 2>/dev/null && { kill "$window"; fail "Alt+Q did not quit the window"; }
wait "$window" || status=$?
sleep 0.2  # the pipe's reader writes what it had
[ "$status" -eq 0 ] || fail "the window ended with status $status (153: SIGXFSZ)"
grep -qF "cannot write the settings file" "$scratch/errors.txt" || { cat "$scratch/errors.txt"; fail "no warning"; }
echo "passed"
