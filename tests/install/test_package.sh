#!/usr/bin/env bash
# Makes the Debian package into a temporary folder and checks its control
# fields (dependencies found from the binaries, adb recommended) and that it
# holds the install tree under /usr. Skipped (77) without dpkg-shlibdeps.
#   test_package.sh <build folder>
set -euo pipefail
BUILD=$(cd "$1" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v dpkg-shlibdeps > /dev/null || { echo "dpkg-shlibdeps not installed: no package"; exit 77; }

TMP=$(mktemp -d /tmp/pavilux-package.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
(cd "$BUILD" && cpack -G DEB -B "$TMP" > "$TMP/cpack.log" 2>&1) || { cat "$TMP/cpack.log"; fail "cpack"; }
debs=("$TMP"/pavilux_*_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one pavilux_<version>_<arch>.deb: ${debs[*]}"
deb=${debs[0]}
field() { dpkg-deb -f "$deb" "$1"; }

[ "$(field Package)" = pavilux ] || fail "Package: $(field Package)"
[ "$(field Version)" = 1.0.0 ] || fail "Version: $(field Version)"
depends=$(field Depends)
for lib in libqt5core5a libqt5gui5 libqt5widgets5 libavcodec libavformat libswscale libportaudio2 libc6; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done
[ "$(field Recommends)" = adb ] || fail "Recommends: $(field Recommends)"
# No maintainer scripts: nothing to run at install or removal.
dpkg-deb -I "$deb" | grep -qE '^ +[0-9]+ bytes, +[0-9]+ lines +\*? *(preinst|postinst|prerm|postrm)' \
  && fail "the package has maintainer scripts"

dpkg-deb -x "$deb" "$TMP/root"
for f in usr/bin/pavilux-mac usr/libexec/pavilux/pavilux-win usr/libexec/pavilux/libCordlink.so \
         usr/share/pavilux/Pavilux_en.qm usr/share/applications/org.pavilux.PaviluxMac.desktop \
         usr/share/metainfo/org.pavilux.PaviluxMac.metainfo.xml \
         usr/share/icons/hicolor/48x48/apps/org.pavilux.Pavilux.png; do
  [ -e "$TMP/root/$f" ] || fail "$f not in the package"
done
[ "$(readlink "$TMP/root/usr/bin/pavilux-win")" = ../libexec/pavilux/pavilux-win ] || fail "bin/pavilux-win link"
if find "$TMP/root" -name '*testcam*' -o -name 'pavilux-devicesim' -o -name 'test_*' | grep -q .; then
  fail "test tools in the package"
fi
# Stripped programs that answer from the unpacked tree.
v=$(cd / && QT_QPA_PLATFORM=offscreen "$TMP/root/usr/bin/pavilux-mac" --version) || fail "pavilux-mac --version"
[ "$v" = "pavilux-mac 1.0.0" ] || fail "pavilux-mac --version answered '$v'"
echo "-- package $(basename "$deb") checked"
