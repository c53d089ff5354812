#!/usr/bin/env bash
# The panel services' cases against the Win32 panel layer: qelt5-panels-test.exe under Wine.
# Usage: panels_test.sh WINDOWS_BIN [GoogleTest options]; needs QELT5_WINEPREFIX.
set -euo pipefail
# shellcheck source=tests/wine/window_env.sh
. "$(dirname "$0")/window_env.sh"
bin=$1
shift
trap end_wine EXIT
wine "$bin/qelt5-panels-test.exe" "$@"
