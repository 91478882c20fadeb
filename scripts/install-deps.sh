#!/usr/bin/env bash
# Installs the Debian packages that are missing, and only those. Uses sudo
# when not run as root.
#
# Usage: install-deps.sh [--demo | --test] [--list]
#   --demo  what building and running the program and its demo needs
#   --test  that, and what the test suite, the fuzzers and the screenshots
#           need besides (the default)
#   --list  print the packages, one a line, and install nothing
set -euo pipefail

demo_packages=(
  # Build.
  build-essential cmake pkg-config
  libwxgtk3.2-dev libhidapi-dev
  # Device notifications (the dongle plugged in).
  libudev-dev
  # The command-line tool: argument parsing, JSON output, and the MQTT
  # client of its publisher (and OpenSSL, to check its CA file).
  libcli11-dev nlohmann-json3-dev libmosquitto-dev libssl-dev
  # Translations: the catalog tools, and the toolkit's own translated texts.
  gettext wx3.2-i18n
)

test_packages=(
  # Tests.
  libgtest-dev libgmock-dev libbenchmark-dev
  # Reading the screen back in the repaint test.
  libx11-dev
  # End-to-end runs: virtual X server, input, clipboard, screenshots, reading
  # the screen (OCR) and the accessibility layer.
  xvfb xauth xdotool xclip x11-utils imagemagick
  tesseract-ocr dbus-daemon at-spi2-core python3-pyatspi
  # The MQTT publisher's tests: a broker of their own and its clients (the
  # broker package's system service is not used; the tests start theirs),
  # and openssl for the certificates of the mqtts:// case.
  mosquitto mosquitto-clients openssl
  # Install checks: the desktop entry's and the metainfo's validators, and
  # the icon's renderer.
  desktop-file-utils appstream librsvg2-bin
  # The Debian packages' checks (their build dependencies are installed by
  # scripts/deb.sh, from debian/control).
  lintian
  # Screenshots: a window manager, so the windows wear their title bars.
  openbox
  # The command-line tool's tests: batch files as LibreOffice writes them,
  # made by LibreOffice itself, and the locale sources for an ISO 8859-1
  # terminal.
  libreoffice-calc-nogui locales
  # Fuzzing: clang with libFuzzer and its sanitizer runtimes, and
  # llvm-symbolizer for readable sanitizer reports.
  clang libclang-rt-14-dev llvm
)

packages=("${demo_packages[@]}" "${test_packages[@]}")
list_only=0
for arg in "$@"; do
  case "$arg" in
    --demo) packages=("${demo_packages[@]}") ;;
    --test) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
    --list) list_only=1 ;;
    *) echo "usage: $0 [--demo | --test] [--list]" >&2; exit 2 ;;
  esac
done
if [ $list_only = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

# The broker is installed for the tests only, which start brokers of their
# own on free ports: the package's system service (port 1883) is not wanted.
if [[ " ${missing[*]} " == *" mosquitto "* ]] && command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now mosquitto.service >/dev/null 2>&1 || true
fi
