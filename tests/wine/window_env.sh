# Sourced first by the tests of the Windows programs that open windows: the script runs again on a
# display of its own (Xvfb, no window manager), since Wine needs one for every window even when
# nobody looks, then takes the Wine settings of wine_env.sh. Their prefix is not the command-line
# tests' one: its desktop belongs to the first program started in it, which must have a display.
if [ -z "${QELT5_ON_TEST_DISPLAY:-}" ]; then
  exec env QELT5_ON_TEST_DISPLAY=1 xvfb-run -a -s "-screen 0 ${QELT5_TEST_SCREEN:-1280x1024x24}" "$0" "$@"
fi
qelt5_display=$DISPLAY
# shellcheck source=tests/wine/wine_env.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine_env.sh"
export DISPLAY=$qelt5_display

# Wine's desktop process, started by the first window, keeps the test's output open as long as it
# runs: ended with the test (the prefix is these tests' alone, and they run one at a time).
end_wine() {
  wineserver -k >/dev/null 2>&1 || true
}
