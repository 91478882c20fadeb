#!/usr/bin/env bash
# The Debian packages as a user gets them: built from clean with Debian's
# flags (warnings as errors here only), checked by lintian, installed with
# apt on this machine, their files and programs checked where they landed,
# then purged, leaving the machine's packages, groups and files as they were.
# Needs root (sudo otherwise): it installs and purges packages.
#
# Usage: tests/deb/deb_test.sh [WORK_DIR]   (default: build/deb-test)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-${BUILD_DIR:-$root/build}/deb-test}
dist=$work/dist
packages=(morv morv-configurator)
readonly APP_ID=com.morv.beacon_configurator
readonly RULE=69-morv-dongle.rules

fail() { echo "deb_test: FAIL: $*" >&2; exit 1; }
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
apt_get() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get -y -qq "$@"; }
installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed; }
for p in "${packages[@]}"; do
  ! dpkg-query -W "$p" >/dev/null 2>&1 || fail "$p is on this machine already; purge it first (the test purges what it installs)"
done
mkdir -p "$work"

echo "-- no warning is an error unless asked: the default configuration and debian/rules"
cmake -S "$root" -B "$work/default" -DMORV_BUILD_TESTS=OFF -DMORV_BUILD_BENCH=OFF >/dev/null
! grep -qE -- '-Werror( |")' "$work/default/compile_commands.json" ||
  fail "a default configuration compiles with -Werror"
configure=$(cd "$root" && env -u DEB_CMAKE_EXTRA_FLAGS make -s -n -f debian/rules override_dh_auto_configure)
! grep -qE 'WERROR|-Werror( |$)' <<<"$configure" || fail "debian/rules turns warnings into errors by default: $configure"

echo "-- build, warnings as errors"
DEB_CMAKE_EXTRA_FLAGS=-DMORV_WERROR=ON DEB_BUILD_OPTIONS="parallel=$(nproc)" \
  MORV_DEB_BUILD_DIR="$work/build" MORV_DIST_DIR="$dist" "$root/scripts/deb.sh" >"$work/build.log" 2>&1 ||
  fail "the package build failed: $(tail -n 30 "$work/build.log")"
grep -q -- '-Werror' "$work/build.log" || fail "the package build did not turn warnings into errors"
changes=$(ls "$dist"/*.changes)
deb_of() { ls "$dist/$1"_*.deb; }

echo "-- lintian"
# Its own notes (run as root, say) go to standard error; every tag, even an
# informational or pedantic one, to standard output and fails the test.
lintian --pedantic -I --display-info --fail-on error,warning,info,pedantic "$changes" \
  >"$work/lintian.log" 2>"$work/lintian.err" || fail "lintian: $(cat "$work/lintian.log" "$work/lintian.err")"
[ ! -s "$work/lintian.log" ] || fail "lintian has something to say: $(cat "$work/lintian.log")"

echo "-- what each package holds and needs"
for p in "${packages[@]}"; do
  echo "$p: $(dpkg-deb -f "$(deb_of "$p")" Depends)"
done
# The command-line tool runs where no desktop is: no toolkit in its
# dependencies.
gui_libraries='wx|gtk|gdk|libx11|cairo|pango'
! dpkg-deb -f "$(deb_of morv)" Depends | grep -qiE "$gui_libraries" || fail "morv depends on GUI libraries"

# Everything installed from here on is taken off again, whatever happens.
before=$work/before
mkdir -p "$before"
dpkg-query -W -f='${binary:Package} ${Version} ${db:Status-Status}\n' | sort >"$before/packages"
getent group | cut -d: -f1 | sort >"$before/groups"
cleanup() { $SUDO dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true; }
trap cleanup EXIT

echo "-- install"
debs=()
for p in "${packages[@]}"; do debs+=("$(deb_of "$p")"); done
apt_get install --no-install-recommends "${debs[@]}" >"$work/install.log" 2>&1 ||
  fail "apt-get install: $(tail -n 20 "$work/install.log")"
for p in "${packages[@]}"; do installed "$p" || fail "$p is not installed"; done

expected=(
  morv:/usr/bin/morv
  morv:/usr/bin/morv-demo
  morv:/usr/share/man/man1/morv.1.gz
  morv:/usr/share/man/man1/morv-demo.1.gz
  morv:/usr/share/bash-completion/completions/morv
  morv:/lib/udev/rules.d/$RULE
  morv:/lib/systemd/system/morv-publish@.service
  morv:/usr/share/doc/morv/examples/publish-example.conf
  morv:/usr/share/doc/morv/copyright
  morv-configurator:/usr/bin/morv-configurator
  morv-configurator:/usr/bin/morv-configurator-demo
  morv-configurator:/usr/share/man/man1/morv-configurator.1.gz
  morv-configurator:/usr/share/man/man1/morv-configurator-demo.1.gz
  morv-configurator:/usr/share/applications/$APP_ID.desktop
  morv-configurator:/usr/share/metainfo/$APP_ID.metainfo.xml
  morv-configurator:/usr/share/icons/hicolor/scalable/apps/$APP_ID.svg
  morv-configurator:/usr/share/icons/hicolor/48x48/apps/$APP_ID.png
  morv-configurator:/usr/share/locale/de/LC_MESSAGES/morv-configurator.mo
)
for entry in "${expected[@]}"; do
  p=${entry%%:*} f=${entry#*:}
  [ -e "$f" ] || fail "$f is not installed"
  dpkg -L "$p" | grep -qxF "$f" || fail "$f is not in $p"
done
dpkg -L "${packages[@]}" | grep -q '^/usr/local' && fail "a package installs under /usr/local"
[ "$(dpkg -L "${packages[@]}" | grep -c "/udev/rules.d/")" -eq 1 ] || fail "not exactly one udev rule"

# uaccess is turned into access by 73-seat-late.rules: udev reads the rules of
# all its folders in the order of their names, and ours must come first.
first=$(printf '%s\n' "$RULE" 73-seat-late.rules | LC_ALL=C sort | head -n 1)
[ "$first" = "$RULE" ] || fail "$RULE comes after 73-seat-late.rules"
grep -q '<modalias>usb:v192Cp0006d\*</modalias>' /usr/share/metainfo/$APP_ID.metainfo.xml ||
  fail "the metainfo does not offer the package for the dongle's USB id"

echo "-- the publisher's service: its user and group, the unit as installed"
getent group morv >/dev/null || fail "the group morv was not created"
[ "$(getent passwd morv | cut -d: -f4)" = "$(getent group morv | cut -d: -f3)" ] ||
  fail "the user morv is missing or not in the group morv: $(getent passwd morv)"
[ "$(getent passwd morv | cut -d: -f6)" = /nonexistent ] || fail "the user morv has a home: $(getent passwd morv)"
systemd-analyze verify --man=no /lib/systemd/system/morv-publish@deb-test.service >"$work/verify.log" 2>&1 ||
  fail "systemd-analyze verify: $(cat "$work/verify.log")"
if [ -d /run/systemd/system ]; then
  [ "$(systemctl is-enabled morv-publish@deb-test.service 2>&1)" != enabled ] || fail "the package enabled the service"
fi

echo "-- the programs from /usr/bin"
for program in morv morv-demo; do
  if ldd "/usr/bin/$program" | grep -iE "$gui_libraries"; then
    fail "$program links GUI libraries"
  fi
done
run() { (cd / && env -i PATH=/usr/bin:/bin HOME=/nonexistent LANG=C.UTF-8 timeout 60 "$@"); }
version=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$root/debian/changelog")
[ "$(run morv --version)" = "morv $version" ] || fail "morv --version says: $(run morv --version 2>&1)"
[ "$(run morv-configurator --version)" = "morv-configurator $version" ] ||
  fail "morv-configurator --version says: $(run morv-configurator --version 2>&1)"
run morv-demo monitor --format json --count 3 >"$work/monitor.json" || fail "morv-demo monitor failed"
python3 - "$work/monitor.json" <<'PY' || fail "morv-demo monitor did not print three JSON reports: $(cat "$work/monitor.json")"
import json, sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 3, lines
for line in lines:
    report = json.loads(line)
    assert isinstance(report["serial"], int) and report["name"] is not None, report
PY
cat "$work/monitor.json"

echo "-- remove and purge"
# The packages' files (their folders are shared with others, but for those
# named after us, which the search below finds).
files=$(dpkg -L "${packages[@]}" | while read -r f; do [ -d "$f" ] || echo "$f"; done)
apt_get remove "${packages[@]}" >"$work/remove.log" 2>&1 || fail "apt-get remove: $(tail -n 20 "$work/remove.log")"
for program in morv morv-demo morv-configurator morv-configurator-demo; do
  [ ! -e "/usr/bin/$program" ] || fail "/usr/bin/$program is still there after the packages' removal"
done
# What a removal leaves for a purge (configuration, if a package ever has
# any); dpkg, as apt knows nothing of a package without files left.
$SUDO dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1 || fail "dpkg --purge: $(tail -n 20 "$work/purge.log")"
trap - EXIT
for p in "${packages[@]}"; do ! dpkg-query -W "$p" >/dev/null 2>&1 || fail "$p is still known to dpkg"; done
left=$(for f in $files; do [ -e "$f" ] && echo "$f"; done || true)
[ -z "$left" ] || fail "left behind: $left"
left=$(find /etc /lib/udev /usr/lib/udev /var/lib/dpkg/info /usr/share -name '*morv*' 2>/dev/null || true)
[ -z "$left" ] || fail "left behind: $left"
dpkg-query -W -f='${binary:Package} ${Version} ${db:Status-Status}\n' | sort | diff "$before/packages" - ||
  fail "the machine's packages differ from before the install"
getent group | cut -d: -f1 | sort | diff "$before/groups" - || fail "the machine's groups differ from before the install"
echo "PASS"
