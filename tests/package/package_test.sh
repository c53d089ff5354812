#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build tree, unpacked into a
# scratch root, its window started from there, its metadata and the package checked by
# desktop-file-validate, appstreamcli and lintian.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# CPack on the tree ctest runs in (already built) rather than scripts/package's own build.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/qelt5-loader_*.deb)
[ -f "${debs[0]}" ] || fail "no qelt5-loader_*.deb in $scratch/out"
deb=${debs[0]}
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Section Depends

root=$scratch/root
dpkg -x "$deb" "$root"
for f in usr/bin/loaderQelt5 usr/bin/qelt5-update usr/bin/qelt5-bootsim \
         usr/share/qelt5-loader/loaderQelt5.uir \
         usr/share/applications/io.github.qelt5.loader.desktop \
         usr/share/metainfo/io.github.qelt5.loader.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/qelt5-loader.svg \
         usr/share/man/man1/loaderQelt5.1.gz usr/share/man/man1/qelt5-update.1.gz \
         usr/share/man/man1/qelt5-bootsim.1.gz \
         usr/share/doc/qelt5-loader/copyright usr/share/doc/qelt5-loader/changelog.gz \
         usr/share/doc/qelt5-loader/60-qelt5-instrument.rules \
         usr/share/doc/qelt5-loader/real-instruments.md; do
  [ -f "$root/$f" ] || fail "$f is not in the package"
done
[ ! -e "$root/usr/bin/loaderQelt5.uir" ] || fail "the panel resource must not sit in /usr/bin"

"$root/usr/bin/qelt5-update" --help >/dev/null || fail "qelt5-update --help"
"$root/usr/bin/qelt5-bootsim" --help >/dev/null || fail "qelt5-bootsim --help"

# The window must find its panel resource in ../share/qelt5-loader/ and keep running: a program
# still up when timeout ends it (status 124) started; any earlier exit is a failure.
mkdir -p "$scratch/home" "$scratch/config" "$scratch/work"
status=0
(cd "$scratch/work" && env -u QELT5_PORTS HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" \
   QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/loaderQelt5") >"$scratch/window.log" 2>&1 || status=$?
cat "$scratch/window.log"
[ "$status" -eq 124 ] || fail "loaderQelt5 exited early with status $status"
! grep -qi "cannot" "$scratch/window.log" || fail "loaderQelt5 complained"

# Installed, the program's folder cannot be written: the language the operator picks is kept in
# the user's configuration folder. Root may write anywhere, so the window runs as nobody there.
chmod 755 "$scratch"
chmod 777 "$scratch/home" "$scratch/config" "$scratch/work"
chmod a-w "$root/usr/bin"
# The driver is copied in: the user the window runs as may not reach into the source tree.
install -m 755 "$(dirname "$0")/switch_to_italian.sh" "$scratch/switch_to_italian.sh"
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
status=0
(cd "$scratch/work" && env -u QELT5_PORTS -u DISPLAY -u QT_QPA_PLATFORM HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" \
   "${as_user[@]}" xvfb-run -a -s "-screen 0 1280x900x24" \
   "$scratch/switch_to_italian.sh" "$root/usr/bin/loaderQelt5") >"$scratch/italian.log" 2>&1 || status=$?
cat "$scratch/italian.log"
[ "$status" -eq 0 ] || fail "loaderQelt5 did not quit normally after the switch to Italian (status $status)"
settings=$scratch/config/qelt5-loader/loaderQelt5.ini
[ "$(cat "$settings" 2>/dev/null)" = 4 ] || fail "no Italian (4) in $settings"
[ ! -e "$root/usr/bin/loaderQelt5.ini" ] || fail "the settings file was written beside the program"
chmod u+w "$root/usr/bin"

desktop-file-validate "$root/usr/share/applications/io.github.qelt5.loader.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.qelt5.loader.metainfo.xml" \
  || fail "appstreamcli validate"
lintian --allow-root "$deb" >"$scratch/lintian.log" 2>&1 || true
cat "$scratch/lintian.log"
! grep -q '^E: ' "$scratch/lintian.log" || fail "lintian reports errors"
echo "package test passed"
