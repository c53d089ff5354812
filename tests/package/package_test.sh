#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from this build tree, unpacked into a
# scratch root, its window started from there, installed and removed by dpkg in another scratch
# root, its metadata and the package checked by desktop-file-validate, appstreamcli and lintian.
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
version=$(dpkg-deb -f "$deb" Version)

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
         usr/share/doc/qelt5-loader/real-instruments.md \
         usr/lib/udev/rules.d/60-qelt5-loader.rules usr/share/lintian/overrides/qelt5-loader; do
  [ -f "$root/$f" ] || fail "$f is not in the package"
done
[ ! -e "$root/usr/bin/loaderQelt5.uir" ] || fail "the panel resource must not sit in /usr/bin"

"$root/usr/bin/qelt5-update" --help >/dev/null || fail "qelt5-update --help"
"$root/usr/bin/qelt5-bootsim" --help >/dev/null || fail "qelt5-bootsim --help"
# Each program names the package's version, the window without a display.
for program in qelt5-update qelt5-bootsim loaderQelt5; do
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/$program" --version) \
    || fail "$program --version"
  [ "$said" = "$program $version" ] || fail "$program --version said '$said', not '$program $version'"
done

# The seated user gets USB serial adapters and CDC ACM devices; the rule acts on tty devices only.
rule=$root/usr/lib/udev/rules.d/60-qelt5-loader.rules
grep -qx 'SUBSYSTEM!="tty", GOTO="qelt5_loader_end"' "$rule" || fail "the udev rule is not for tty devices only"
grep -qx 'SUBSYSTEMS=="usb-serial", TAG+="uaccess"' "$rule" || fail "the udev rule misses usb-serial"
grep -qx 'SUBSYSTEMS=="usb", DRIVERS=="cdc_acm", TAG+="uaccess"' "$rule" || fail "the udev rule misses cdc_acm"
# Wayland finds the window's icon through the desktop file name the window gives Qt.
desktop_id=$(basename "$root"/usr/share/applications/*.desktop .desktop)
grep -qaF "$desktop_id" "$root/usr/bin/loaderQelt5" || fail "loaderQelt5 does not name its desktop file $desktop_id"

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

# dpkg installs and removes it in a scratch root with a database of its own, running the
# maintainer scripts outside a chroot (they act on $DPKG_ROOT). A udevadm of the test's own
# stands for the system's: the rules are reloaded only where udev runs, i.e. /run/udev exists.
admin=$scratch/dpkg
target=$scratch/target
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$target" "$scratch/fake-bin"
: >"$admin/status"
: >"$admin/available"
udev_log=$scratch/udevadm.log
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$udev_log" >"$scratch/fake-bin/udevadm"
chmod 755 "$scratch/fake-bin/udevadm"
in_target() {
  PATH="$scratch/fake-bin:$PATH" dpkg --admindir="$admin" --instdir="$target" --log=/dev/null \
    --force-script-chrootless --force-depends --force-not-root "$@" >>"$scratch/dpkg.log" 2>&1 \
    || { cat "$scratch/dpkg.log"; fail "dpkg $*"; }
}
in_target -i "$deb"
[ -f "$target/usr/lib/udev/rules.d/60-qelt5-loader.rules" ] || fail "dpkg -i installed no udev rule"
[ -x "$target/usr/bin/loaderQelt5" ] || fail "dpkg -i installed no loaderQelt5"
[ ! -e "$udev_log" ] || fail "udevadm was called where udev does not run: $(cat "$udev_log")"
in_target -r qelt5-loader
[ ! -e "$target/usr/lib/udev/rules.d/60-qelt5-loader.rules" ] || fail "dpkg -r left the udev rule"
[ ! -e "$udev_log" ] || fail "udevadm was called where udev does not run: $(cat "$udev_log")"
mkdir -p "$target/run/udev"
in_target -i "$deb"
printf '%s\n' "control --reload-rules" "trigger --subsystem-match=tty --action=change" >"$scratch/expected"
diff -u "$scratch/expected" "$udev_log" || fail "the postinst did not reload the udev rules and trigger the tty devices"
in_target --purge qelt5-loader
echo "control --reload-rules" >>"$scratch/expected"
diff -u "$scratch/expected" "$udev_log" || fail "the postrm did not reload the udev rules"
[ ! -e "$target/usr/bin/loaderQelt5" ] || fail "dpkg --purge left loaderQelt5"
echo "dpkg: installed and removed in a scratch root"

desktop-file-validate "$root/usr/share/applications/io.github.qelt5.loader.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/io.github.qelt5.loader.metainfo.xml" \
  || fail "appstreamcli validate"
# Informational tags included: no hardening or stripping tag, nor any warning, is expected.
lintian -I --allow-root "$deb" >"$scratch/lintian.log" 2>&1 || true
cat "$scratch/lintian.log"
! grep -q '^E: ' "$scratch/lintian.log" || fail "lintian reports errors"
! grep -E '^[EWI]: .*(hardening-|unstripped-|binary-has-unneeded-section|debug-file-)' "$scratch/lintian.log" \
  || fail "lintian reports a hardening or stripping tag"
! grep -q '^W: ' "$scratch/lintian.log" || fail "lintian reports warnings"
echo "package test passed"
