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

readonly APP_ID=com.morv.BeaconConfigurator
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
    # The command-line tool, over the real and over the simulated dongle,
    # with its manual page and bash completion.
    bin/morv
    bin/morv-demo
    share/man/man1/morv.1
    share/bash-completion/completions/morv
    share/bash-completion/completions/morv-demo
    lib/udev/rules.d/69-morv-dongle.rules
    share/applications/$APP_ID.desktop
    share/metainfo/$APP_ID.metainfo.xml
)
for size in $ICON_SIZES; do
    expected+=(share/icons/hicolor/${size}x${size}/apps/$APP_ID.png)
done
for lang in $LANGUAGES; do
    expected+=(share/locale/$lang/LC_MESSAGES/$CATALOG.mo)
done

# Exactly these files: nothing missing, nothing extra (no configurator demo,
# no tests).
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$stage/installed"
printf '%s\n' "${expected[@]}" | sort >"$stage/expected"
missing=$(comm -23 "$stage/expected" "$stage/installed")
extra=$(comm -13 "$stage/expected" "$stage/installed")
[ -z "$missing" ] || fail "not installed: $(echo $missing)"
[ -z "$extra" ] || fail "installed but not expected: $(echo $extra)"
echo "installed:"
sed 's/^/  /' "$stage/installed"

[ -x "$prefix/bin/morv-configurator" ] || fail "the program is not executable"
for tool in morv morv-demo; do
    [ -x "$prefix/bin/$tool" ] || fail "$tool is not executable"
    "$prefix/bin/$tool" --help | grep -q "Exit codes" || fail "$tool --help does not list the exit codes"
done

# The udev rule: the dongle's hidraw node only, for the user at the seat.
rule=$prefix/lib/udev/rules.d/69-morv-dongle.rules
rules=$(grep -v '^[[:space:]]*#' "$rule" | grep .)
[ "$(printf '%s\n' "$rules" | wc -l)" -eq 1 ] || fail "the rule file holds more than one rule"
for part in 'SUBSYSTEM=="hidraw"' 'ATTRS{idVendor}=="192c"' 'ATTRS{idProduct}=="0006"' 'TAG+="uaccess"'; do
    printf '%s' "$rules" | grep -qF "$part" || fail "the udev rule lacks $part"
done
printf '%s' "$rules" | grep -qE 'MODE|GROUP|OWNER' && fail "the udev rule sets a mode, group or owner"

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
    appstreamcli validate --no-net "$metainfo" >"$stage/appstream.log" 2>&1 ||
        fail "appstreamcli rejects the metainfo: $(cat "$stage/appstream.log")"
fi
if command -v msgunfmt >/dev/null; then
    for lang in $LANGUAGES; do
        msgunfmt "$prefix/share/locale/$lang/LC_MESSAGES/$CATALOG.mo" >"$stage/$lang.po" 2>&1 ||
            fail "the $lang catalog does not read back"
        grep -q '^msgid "&File"' "$stage/$lang.po" || fail "the $lang catalog lacks the menu texts"
    done
fi

echo "PASS"
