#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, and
# only those that are missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  # Build.
  build-essential cmake pkg-config
  libwxgtk3.2-dev libhidapi-dev
  # Device notifications (the dongle plugged in).
  libudev-dev
  # Translations: the catalog tools, and the toolkit's own translated texts.
  gettext wx3.2-i18n
  # Tests.
  libgtest-dev libgmock-dev libbenchmark-dev
  # Reading the screen back in the repaint test.
  libx11-dev
  # End-to-end runs: virtual X server, input, clipboard, screenshots, reading
  # the screen (OCR) and the accessibility layer.
  xvfb xauth xdotool xclip x11-utils imagemagick
  tesseract-ocr dbus-daemon at-spi2-core python3-pyatspi
  # Install checks: the desktop entry's and the metainfo's validators.
  desktop-file-utils appstream
  # Screenshots: a window manager, so the windows wear their title bars.
  openbox
  # Fuzzing: clang with libFuzzer and its sanitizer runtimes, and
  # llvm-symbolizer for readable sanitizer reports.
  clang libclang-rt-14-dev llvm
)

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
