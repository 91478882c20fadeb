#!/usr/bin/env bash
# Builds the Debian packages (morv-configurator, morv) from this tree, with
# Debian's build flags, and puts them with their .changes and .buildinfo in
# dist/. Installs the build dependencies that debian/control names when any
# is missing (sudo when not root).
#
# The build runs in a copy of the tree under the build folder
# (build/deb/, or $MORV_DEB_BUILD_DIR), so that neither the tree nor its
# parent folder gets the package build's files. A clean build by default;
# MORV_DEB_INCREMENTAL=1 keeps the previous build tree (dpkg-buildpackage
# -nc), for quick rounds on debian/. Arguments go to dpkg-buildpackage, e.g.
#   DEB_BUILD_OPTIONS=parallel=2 scripts/deb.sh
#   DEB_CMAKE_EXTRA_FLAGS=-DMORV_WERROR=ON scripts/deb.sh   (as the tests do)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${MORV_DEB_BUILD_DIR:-${BUILD_DIR:-$root/build}/deb}
dist=${MORV_DIST_DIR:-$root/dist}

fail() { echo "deb.sh: $*" >&2; exit 1; }

# The package's version is the program's: a package that called itself
# something else would lie in every bug report.
cmake_version=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
deb_version=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$root/debian/changelog")
[ -n "$cmake_version" ] || fail "no project version in CMakeLists.txt"
[ "$deb_version" = "$cmake_version" ] ||
  fail "debian/changelog says $deb_version, CMakeLists.txt says $cmake_version: add a changelog entry (dch -v $cmake_version)"

if ! (cd "$root" && dpkg-checkbuilddeps) 2>/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing the build dependencies of debian/control"
  $SUDO apt-get update -qq
  (cd "$root" && DEBIAN_FRONTEND=noninteractive $SUDO apt-get build-dep -y -qq --no-install-recommends ./)
fi

# The tree as the source package has it: what git knows (tracked or new, not
# ignored), or everything but the build and dist folders outside a checkout.
src=$work/morv-configurator-$deb_version
build_args=()
if [ "${MORV_DEB_INCREMENTAL:-0}" = 1 ] && [ -d "$src" ]; then
  # debian/ goes too: with its logs, debhelper would skip every step it ran.
  find "$src" -mindepth 1 -maxdepth 1 ! -name 'obj-*' -exec rm -rf {} +
  build_args+=(-nc)
else
  rm -rf "$work"
fi
mkdir -p "$src" "$dist"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
     tar -c --null -T - -f -) | tar -x -C "$src"
else
  tar -c -C "$root" --exclude=./build --exclude='./build-*' --exclude=./dist -f - . | tar -x -C "$src"
fi

(cd "$src" && dpkg-buildpackage -us -uc -b "${build_args[@]}" "$@")

# Only this build's files: nothing of an earlier version is left beside them.
rm -f "$dist"/morv*.deb "$dist"/morv-configurator_*.changes "$dist"/morv-configurator_*.buildinfo
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$dist"/
echo "deb.sh: packages in $dist:"
ls -1 "$dist"
