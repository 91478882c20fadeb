#!/bin/bash
# Installs the build into a fresh staging prefix and checks the result: every
# file of the desktop install is there, nothing else is, and each one is what
# its reader (the shell, udev, the launcher, the software centre, the icon
# theme, gettext) expects.
#
# Usage: install_test.sh CMAKE BUILD_DIR
set -u

cmake=$1
build=$2

readonly APP_ID=com.morv.beacon_configurator
readonly ICON_SIZES="16 24 32 48 64 128 256"
readonly CATALOG=morv-configurator
readonly LANGUAGES="de"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=$stage/usr

fail() { echo "FAIL: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$stage/install.log" 2>&1 ||
    fail "cmake --install failed: $(tail -n 5 "$stage/install.log")"

expected=(
    bin/morv-configurator
    # Its demo, how a new user tries it, and their manual page.
    bin/morv-configurator-demo
    share/man/man1/morv-configurator.1
    share/man/man1/morv-configurator-demo.1
    # The command-line tool and its demo with their manual page and bash
    # completion.
    bin/morv
    bin/morv-demo
    share/man/man1/morv.1
    share/man/man1/morv-demo.1
    share/bash-completion/completions/morv
    lib/udev/rules.d/69-morv-dongle.rules
    # The publisher as a service, and an example of its options.
    lib/systemd/system/morv-publish@.service
    share/doc/morv/examples/publish-example.conf
    share/applications/$APP_ID.desktop
    share/metainfo/$APP_ID.metainfo.xml
    share/icons/hicolor/scalable/apps/$APP_ID.svg
)
for size in $ICON_SIZES; do
    expected+=(share/icons/hicolor/${size}x${size}/apps/$APP_ID.png)
done
for lang in $LANGUAGES; do
    expected+=(share/locale/$lang/LC_MESSAGES/$CATALOG.mo)
done

# Exactly these files: nothing missing, nothing extra (no tests).
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$stage/installed"
printf '%s\n' "${expected[@]}" | sort >"$stage/expected"
missing=$(comm -23 "$stage/expected" "$stage/installed")
extra=$(comm -13 "$stage/expected" "$stage/installed")
[ -z "$missing" ] || fail "not installed: $(echo $missing)"
[ -z "$extra" ] || fail "installed but not expected: $(echo $extra)"
echo "installed:"
sed 's/^/  /' "$stage/installed"

[ -x "$prefix/bin/morv-configurator" ] || fail "the program is not executable"
[ -x "$prefix/bin/morv" ] || fail "morv is not executable"
"$prefix/bin/morv" --help | grep -q "Exit codes" || fail "morv --help does not list the exit codes"

# The udev rule: the dongle's hidraw node only, for the user at the seat and
# the service's group; never for other users.
rule=$prefix/lib/udev/rules.d/69-morv-dongle.rules
rules=$(grep -v '^[[:space:]]*#' "$rule" | grep .)
[ "$(printf '%s\n' "$rules" | wc -l)" -eq 1 ] || fail "the rule file holds more than one rule"
for part in 'SUBSYSTEM=="hidraw"' 'ATTRS{idVendor}=="192c"' 'ATTRS{idProduct}=="0006"' 'TAG+="uaccess"'; do
    printf '%s' "$rules" | grep -qF "$part" || fail "the udev rule lacks $part"
done
for part in 'GROUP="morv"' 'MODE="0660"'; do
    printf '%s' "$rules" | grep -qF "$part" || fail "the udev rule lacks $part (the service's access)"
done
printf '%s' "$rules" | grep -qE 'OWNER|MODE="0?[0-7]{2}[1-7]"' &&
    fail "the udev rule gives the node an owner, or access to others"

# The scalable icon: an SVG drawing with a square view box.
svg=$prefix/share/icons/hicolor/scalable/apps/$APP_ID.svg
if command -v xmllint >/dev/null; then
    xmllint --noout "$svg" || fail "the SVG icon is not well-formed XML"
fi
grep -q '<svg[^>]*xmlns="http://www.w3.org/2000/svg"' "$svg" || fail "the scalable icon is not an SVG drawing"
grep -qE '<svg[^>]*viewBox="0 0 ([0-9]+) \1"' "$svg" || fail "the SVG icon has no square view box"
if command -v rsvg-convert >/dev/null; then
    # As the desktop's own SVG renderer draws it.
    rsvg-convert -w 64 -h 64 -o "$stage/icon64.png" "$svg" || fail "librsvg cannot draw the SVG icon"
fi

# Icons: PNG images of their theme size.
for size in $ICON_SIZES; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png
    [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$icon is not a PNG"
    # Width and height: big-endian words at bytes 16 and 20 of the header.
    dims=$(od -An -tu1 -j16 -N8 "$icon" | awk '{ printf "%d %d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
    [ "$dims" = "$size $size" ] || fail "$icon is $dims pixels, not $size"
done

# The launcher entry names the installed program and icon by the app id.
desktop=$prefix/share/applications/$APP_ID.desktop
grep -qx 'Exec=morv-configurator' "$desktop" || fail "the desktop entry does not run morv-configurator"
grep -qx "Icon=$APP_ID" "$desktop" || fail "the desktop entry does not name the icon $APP_ID"
metainfo=$prefix/share/metainfo/$APP_ID.metainfo.xml
grep -q "<id>$APP_ID</id>" "$metainfo" || fail "the metainfo's id is not $APP_ID"
grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not point at the desktop entry"

# The readers' own checks, where they are installed.
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --pedantic --no-net "$metainfo" >"$stage/appstream.log" 2>&1 ||
        fail "appstreamcli rejects the metainfo: $(cat "$stage/appstream.log")"
fi
if command -v msgunfmt >/dev/null; then
    for lang in $LANGUAGES; do
        msgunfmt "$prefix/share/locale/$lang/LC_MESSAGES/$CATALOG.mo" >"$stage/$lang.po" 2>&1 ||
            fail "the $lang catalog does not read back"
        grep -q '^msgid "&File"' "$stage/$lang.po" || fail "the $lang catalog lacks the menu texts"
    done
fi

# No build-tree path in the installed programs: they must not look for
# anything in a build folder that a user's machine does not have. Debug
# information names the build folder by nature, so it is stripped off first.
build_real=$(cd "$build" && pwd -P)
for program in morv-configurator morv-configurator-demo morv morv-demo; do
    stripped=$stage/$program.stripped
    strip -o "$stripped" "$prefix/bin/$program" || fail "strip failed"
    for path in "$build" "$build_real"; do
        if grep -qaF "$path" "$stripped"; then
            fail "the installed $program holds the build-tree path $path: $(strings "$stripped" | grep -F "$path" | head -n 3)"
        fi
    done
done

# The installed program under a virtual X server: its window's class is the
# one the desktop entry names (so the desktop ties the window to its entry),
# and it finds its German catalog under the staged prefix: F1 opens the
# About box with its German caption.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$wm_class" ] || fail "the desktop entry has no StartupWMClass"
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null && command -v xprop >/dev/null; then
    cat >"$stage/run_installed.sh" <<'SCRIPT'
#!/bin/bash
# Runs the installed program; prints its window's WM_CLASS class and the
# About box's title after F1. Ends the program.
program=$1
LANGUAGE=de LANG=de_DE.UTF-8 "$program" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^MORV Beacon Configurator$' | head -n 1)
[ -n "$window" ] || { echo "no window"; exit 1; }
xprop -id "$window" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/class=\1/p'
xdotool mousemove --window "$window" 100 100
sleep 0.5
xdotool key F1
about=$(timeout 10 xdotool search --sync --onlyvisible --name 'Willkommen bei' | head -n 1)
[ -n "$about" ] && echo "about=$(xdotool getwindowname "$about")"
exit 0
SCRIPT
    chmod +x "$stage/run_installed.sh"
    xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$stage/run_installed.sh" \
        "$prefix/bin/morv-configurator" >"$stage/run.log" 2>&1 || fail "the installed program did not run: $(cat "$stage/run.log")"
    grep -qx "class=$wm_class" "$stage/run.log" ||
        fail "StartupWMClass=$wm_class, but the window's class is: $(grep '^class=' "$stage/run.log" || cat "$stage/run.log")"
    grep -q '^about=Willkommen bei' "$stage/run.log" ||
        fail "the installed program did not find its German catalog under $prefix: $(cat "$stage/run.log")"
    echo "window class $wm_class; German About box from the staged catalog"
else
    echo "no xvfb-run, xdotool or xprop: the installed program is not run"
fi

echo "PASS"
