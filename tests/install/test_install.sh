#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a user gets:
# the layout, the desktop entries, metainfo and icon, and the installed
# programs started from / with the install tree read-only (translation from
# the install tree, settings and photos in the user's folders, the Windows
# build's bridge library found through the link in bin).
#   test_install.sh <build folder>
set -euo pipefail
BUILD=$(cd "$1" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }

TMP=$(mktemp -d /tmp/pavilux-install.XXXXXX)
XVFB_PID=""
APP_PID=""
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  chmod -R u+w "$TMP" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT
chmod 755 "$TMP"
P=$TMP/prefix

cmake --install "$BUILD" --prefix "$P" > "$TMP/install.log" || { cat "$TMP/install.log"; fail "cmake --install"; }

# --- Layout: exactly these files, nothing of the tests or developer tools.
ICON=org.pavilux.Pavilux
expected=(
  bin/pavilux-mac bin/pavilux-win
  libexec/pavilux/pavilux-win libexec/pavilux/libCordlink.so
  share/pavilux/Pavilux_en.qm
  share/applications/org.pavilux.PaviluxMac.desktop share/applications/org.pavilux.PaviluxWin.desktop
  share/metainfo/org.pavilux.PaviluxMac.metainfo.xml share/metainfo/org.pavilux.PaviluxWin.metainfo.xml
)
SIZES="16 22 24 32 48 64 128 256 512"
for n in $SIZES; do expected+=("share/icons/hicolor/${n}x${n}/apps/$ICON.png"); done
if [ -f "$BUILD/install-files/pavilux-mac.1.gz" ]; then
  expected+=(share/man/man1/pavilux-mac.1.gz share/man/man1/pavilux-win.1.gz)
fi
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$P" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) \
  || fail "installed files differ from the expected layout (< expected, > installed)"

[ -x "$P/bin/pavilux-mac" ] && [ ! -L "$P/bin/pavilux-mac" ] || fail "bin/pavilux-mac is not an executable file"
[ -L "$P/bin/pavilux-win" ] || fail "bin/pavilux-win is not a link"
[ "$(readlink -f "$P/bin/pavilux-win")" = "$(readlink -f "$P/libexec/pavilux/pavilux-win")" ] \
  || fail "bin/pavilux-win does not lead to libexec/pavilux/pavilux-win"
# The link is relative: the tree works wherever it is unpacked (a package, DESTDIR).
case "$(readlink "$P/bin/pavilux-win")" in /*) fail "bin/pavilux-win is an absolute link";; esac
for f in bin/pavilux-mac libexec/pavilux/pavilux-win libexec/pavilux/libCordlink.so; do
  if readelf -d "$P/$f" | grep -E 'RPATH|RUNPATH' | grep -q "$BUILD"; then
    fail "$f still looks for libraries in the build folder"
  fi
done
for n in $SIZES; do
  file "$P/share/icons/hicolor/${n}x${n}/apps/$ICON.png" | grep -q "PNG image data, $n x $n," \
    || fail "icon ${n}x${n} is not a $n x $n PNG"
done

# --- Desktop entries: each names an installed program and the installed icon.
for id in org.pavilux.PaviluxMac org.pavilux.PaviluxWin; do
  entry=$P/share/applications/$id.desktop
  exe=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$P/bin/$exe" ] || fail "$id: Exec=$exe is not in bin"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ "$icon" = "$ICON" ] || fail "$id: Icon=$icon"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$P/share/metainfo/$id.metainfo.xml" \
    || fail "$id: metainfo does not launch its desktop entry"
  grep -q "<binary>$exe</binary>" "$P/share/metainfo/$id.metainfo.xml" || fail "$id: metainfo names another program"
  if command -v desktop-file-validate > /dev/null; then
    out=$(desktop-file-validate "$entry") || fail "desktop-file-validate $id: $out"
    if echo "$out" | grep -qE 'error|warning'; then fail "desktop-file-validate $id: $out"; fi
  else
    note "desktop-file-validate not installed: desktop entry not validated"
  fi
  if command -v appstreamcli > /dev/null; then
    appstreamcli validate --no-net "$P/share/metainfo/$id.metainfo.xml" > "$TMP/as.log" 2>&1 \
      || { cat "$TMP/as.log"; fail "appstreamcli validate $id"; }
    if grep -qE '^ +[EW]:' "$TMP/as.log"; then cat "$TMP/as.log"; fail "appstreamcli validate $id: errors or warnings"; fi
  else
    note "appstreamcli not installed: metainfo not validated"
  fi
done

# --- Installed and writable (root, or a user's own ~/.local): still the user's folders.
ROOTHOME=$TMP/roothome
mkdir -p "$ROOTHOME"
(cd / && env -i PATH=/usr/bin:/bin HOME="$ROOTHOME" XDG_CONFIG_HOME="$ROOTHOME/config" \
  QT_LOGGING_RULES="pavilux.startup.debug=true" QT_QPA_PLATFORM=offscreen \
  "$P/bin/pavilux-mac" --quit-after 500) > "$TMP/rw.out" 2> "$TMP/rw.err" || { cat "$TMP/rw.err"; fail "pavilux-mac in a writable tree"; }
grep -qxF "pavilux.startup: settings $ROOTHOME/config/Pavilux/config.ini" "$TMP/rw.err" \
  || { cat "$TMP/rw.err"; fail "an installed pavilux-mac keeps its settings in its own folder when it may write there"; }

# --- The installed programs, read-only, from /, as an ordinary user.
chmod -R a-w "$P"
USERHOME=$TMP/home
mkdir -p "$USERHOME/config" "$USERHOME/runtime"
# The pictures and videos folders are named by the user's XDG settings and do not exist yet.
cat > "$USERHOME/config/user-dirs.dirs" <<'DIRS'
XDG_PICTURES_DIR="$HOME/Bilder"
XDG_VIDEOS_DIR="$HOME/Filme"
DIRS
# A stand-in adb that only says it was run and finds no device.
cat > "$TMP/adb" <<ADB
#!/bin/sh
echo "\$*" >> "$USERHOME/adb.log"
[ "\$1" = devices ] && echo "List of devices attached"
exit 0
ADB
chmod 755 "$TMP/adb"
RUN=()
if [ "$(id -u)" -eq 0 ]; then
  # root may write anywhere; an ordinary user may not write the install tree.
  chown -R nobody:nogroup "$USERHOME"
  RUN=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
chmod 700 "$USERHOME/runtime"
ENVV=(env -i PATH=/usr/bin:/bin HOME="$USERHOME" XDG_CONFIG_HOME="$USERHOME/config"
  XDG_DATA_HOME="$USERHOME/data" XDG_CACHE_HOME="$USERHOME/cache" XDG_RUNTIME_DIR="$USERHOME/runtime"
  PAVILUX_ADB="$TMP/adb" QT_LOGGING_RULES="pavilux.startup.debug=true")

for prog in pavilux-mac pavilux-win; do
  v=$(cd / && "${RUN[@]}" "${ENVV[@]}" QT_QPA_PLATFORM=offscreen "$P/bin/$prog" --version) || fail "$prog --version"
  [ "$v" = "$prog 1.0.0" ] || fail "$prog --version answered '$v'"
done

# A private X server on a free display, no TCP.
Xvfb -displayfd 3 -nolisten tcp -ac -screen 0 1600x1000x24 3> "$TMP/display" 2> "$TMP/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$TMP/display" ] && break; sleep 0.1; done
[ -s "$TMP/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(cat "$TMP/display")

# Waits for a window with exactly this title; prints its id.
window() {
  local id
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | head -n1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Clicks at x,y inside a window.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# Waits until a file matching the pattern exists.
appears() { for _ in $(seq 200); do compgen -G "$1" > /dev/null && return 0; sleep 0.1; done; return 1; }

# pavilux-mac: translation from the install tree, settings and photos in the user's folders.
(cd / && exec "${RUN[@]}" "${ENVV[@]}" DISPLAY="$DISPLAY" "$P/bin/pavilux-mac" --demo-camera --quit-after 120000) \
  > "$TMP/mac.out" 2> "$TMP/mac.err" &
APP_PID=$!
win=$(window Pavilux) || { cat "$TMP/mac.err"; fail "pavilux-mac shows no window"; }
grep -qxF "pavilux.startup: translation $P/share/pavilux/Pavilux_en.qm" "$TMP/mac.err" \
  || { cat "$TMP/mac.err"; fail "pavilux-mac did not load the installed translation"; }
grep -qxF "pavilux.startup: settings $USERHOME/config/Pavilux/config.ini" "$TMP/mac.err" \
  || { cat "$TMP/mac.err"; fail "pavilux-mac does not keep its settings in the user's configuration folder"; }
eval "$(xdotool getwindowgeometry --shell "$win")"
sleep 2   # the demo camera's first picture
# The setting panel is the bottom-left 200 x 72: photo at (4,4), settings at (4,38), 90 x 30 each.
click "$win" 49 $((HEIGHT - 53))
appears "$USERHOME/Bilder/Pavilux/*.jpg" || fail "no photo in the user's pictures folder"
click "$win" 49 $((HEIGHT - 19))
dlg=$(window "Settings") || dlg=$(window "设置") || fail "the settings dialog did not open"
click "$dlg" 460 174   # OK
appears "$USERHOME/config/Pavilux/config.ini" || fail "no config.ini in the user's configuration folder"
grep -q '^FPS=2$' "$USERHOME/config/Pavilux/config.ini" || fail "config.ini lacks the dialog's values"
# The untouched default is not stored: photos and recordings keep their own folders.
if grep -q '^SavePath=' "$USERHOME/config/Pavilux/config.ini"; then
  cat "$USERHOME/config/Pavilux/config.ini"; fail "OK stored the default save folder"
fi
sleep 1.1   # photo names are per second
click "$win" 49 $((HEIGHT - 53))
for _ in $(seq 200); do [ "$(ls "$USERHOME/Bilder/Pavilux" | wc -l)" -ge 2 ] && break; sleep 0.1; done
[ "$(ls "$USERHOME/Bilder/Pavilux" | wc -l)" -ge 2 ] || fail "the photo after the settings dialog is not in the pictures folder"
# Record (beside photo): its folder is made in the user's videos folder before
# the microphone is asked for, so it appears with or without a sound device.
click "$win" 139 $((HEIGHT - 53))
for _ in $(seq 200); do [ -d "$USERHOME/Filme/Pavilux" ] && break; sleep 0.1; done
[ -d "$USERHOME/Filme/Pavilux" ] || fail "no recording folder in the user's videos folder"
[ -n "${PAVILUX_INSTALL_SHOT:-}" ] && import -window root "$PAVILUX_INSTALL_SHOT"
kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true; APP_PID=""
[ ! -e "$P/bin/config.ini" ] && [ ! -e "$P/bin/Screenshot" ] || fail "pavilux-mac wrote into the install tree"

# pavilux-win: the translation, and the bridge library beside the real executable, which runs adb.
(cd / && exec "${RUN[@]}" "${ENVV[@]}" DISPLAY="$DISPLAY" "$P/bin/pavilux-win" --quit-after 4000) \
  > "$TMP/win.out" 2> "$TMP/win.err" || { cat "$TMP/win.err"; fail "pavilux-win did not run"; }
grep -qxF "pavilux.startup: translation $P/share/pavilux/Pavilux_en.qm" "$TMP/win.err" \
  || { cat "$TMP/win.err"; fail "pavilux-win did not load the installed translation"; }
grep -qxF "pavilux.startup: settings $USERHOME/Documents/Pavilux/config.ini" "$TMP/win.err" \
  || { cat "$TMP/win.err"; fail "pavilux-win does not keep its settings in the documents folder"; }
grep -q '^devices' "$USERHOME/adb.log" 2> /dev/null || fail "pavilux-win's bridge library did not load (adb never ran)"
note "installed tree checked"
