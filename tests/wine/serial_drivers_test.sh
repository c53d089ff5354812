#!/usr/bin/env bash
# The Win32 serial layer against real drivers' recorded ways: qelt5-serial-drivers-test.exe under
# Wine. Usage: serial_drivers_test.sh WINDOWS_BIN [GoogleTest options]; needs QELT5_WINEPREFIX.
set -euo pipefail
# shellcheck source=tests/wine/wine_env.sh
. "$(dirname "$0")/wine_env.sh"
bin=$1
shift
exec wine "$bin/qelt5-serial-drivers-test.exe" "$@"
