#!/usr/bin/env bash
# The Windows programs, cross-built on Debian, in one command:
#   1. installs the cross compiler, wine and NSIS when missing;
#   2. fetches the sources of wxWidgets and hidapi from the Debian archive
#      this machine uses, with apt settings and lists of its own in the
#      cache (the system's apt configuration is left as it is);
#   3. builds wxMSW (static) and hidapi's Windows backend, or takes them from
#      the cache (${XDG_CACHE_HOME:-~/.cache}/morv-windows), keyed by the
#      build flags, the source version and the compiler, so a second run
#      takes seconds;
#   4. cross-builds the programs with CMake (cmake/mingw-w64.cmake);
#   5. checks that every program imports only Windows' own DLLs;
#   6. makes dist/: a zip and the installer morv-configurator-VERSION-setup.exe.
#
# Usage: scripts/windows.sh [STAGE...]
#   STAGE: deps toolkit build check dist, or all (the default).
# Environment:
#   MORV_WINDOWS_BUILD_DIR  the cross build folder (default: build-windows)
#   MORV_WINDOWS_CACHE      the cache (default: ${XDG_CACHE_HOME:-~/.cache}/morv-windows)
#   MORV_WINDOWS_JOBS       parallel jobs for the toolkit and program builds (2)
#   MORV_DIST_DIR           where the zip and installer go (default: dist)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/windows-env.sh"

stage() { echo "==== windows: $* ($(date +%T))"; }
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# ---------------------------------------------------------------- packages
packages=(
  g++-mingw-w64-x86-64-posix   # the POSIX thread model, so std::thread works
  binutils-mingw-w64-x86-64    # windres, objdump
  libz-mingw-w64-dev           # wxMSW's zlib
  wine wine64 fonts-wine       # the smoke test
  nsis                         # the installer
  dpkg-dev                     # apt-get source unpacks with dpkg-source
  cmake make pkg-config gettext zip xz-utils
  libcli11-dev nlohmann-json3-dev  # header-only, used as they are by the cross build
  imagemagick                  # the program icon, from the window icon
)

install_deps() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  stage "installing ${missing[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 \
    install -y -qq --no-install-recommends "${missing[@]}"
}

# ----------------------------------------------------------------- sources
# The source packages come from the Debian archive this machine already
# uses, through apt settings of our own in the cache: deb-src entries made
# from every enabled deb entry of this release (other vendors' entries are
# left out; they seldom offer sources), and package lists of their own. The
# system's apt configuration and lists are never changed.
apt_dir=$MORV_WINDOWS_CACHE/apt
apt_options=(
  -o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
)
# Root would hand downloads to apt's sandbox user, who cannot write to our
# folders.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)

write_source_entries() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk -v codename="$codename" '
      function flush() {
        if (stanza != "" && types ~ /(^| )deb( |$)/ && suites ~ codename && enabled != "no")
          printf "%s\n", stanza
        stanza = ""; types = ""; suites = ""; enabled = ""
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ { types = substr($0, 7); stanza = stanza "Types: deb-src\n"; next }
      /^Suites:/ { suites = $0 }
      /^Enabled:/ { enabled = $2 }
      { stanza = stanza $0 "\n" }
      END { flush() }' "$f"
  done >"$apt_dir/sources.list.d/morv-deb-src.sources"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    awk -v codename="$codename" '$1 == "deb" && $0 ~ codename { sub(/^deb/, "deb-src"); print }' "$f"
  done >"$apt_dir/sources.list"
  [ -s "$apt_dir/sources.list" ] || [ -s "$apt_dir/sources.list.d/morv-deb-src.sources" ] ||
    { echo "windows.sh: no Debian archive entry for $codename in /etc/apt to take sources from" >&2; exit 1; }
}

# The lists of source packages, fetched again once a day.
update_source_lists() {
  if [ -n "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null)" ]; then
    return 0
  fi
  stage "fetching the archive's lists of source packages into $apt_dir" >&2
  write_source_entries
  apt-get "${apt_options[@]}" update -qq >&2
}

# The source package's version the archive offers.
source_version() {
  apt-cache "${apt_options[@]}" showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2; exit }'
}

# Unpacks source package $1 into the cache; prints its directory.
fetch_source() {
  local name=$1 version dir
  update_source_lists
  version=$(source_version "$name")
  [ -n "$version" ] || { echo "windows.sh: no source package $name in the archive" >&2; exit 1; }
  dir=$MORV_WINDOWS_CACHE/src/$name-$version
  if [ ! -e "$dir/.unpacked" ]; then
    stage "fetching the source of $name $version" >&2
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get "${apt_options[@]}" source -qq "$name=$version" >&2)
    touch "$dir/.unpacked"
  fi
  # The unpacked tree is the one directory apt-get source made.
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1
}

# ----------------------------------------------------------------- toolkit
# wxMSW, static, unicode, with only the features the programs use. wx's
# assertions stay on, as in Debian's own build. The system zlib (mingw's)
# is linked statically; PNG, JPEG and TIFF are not needed.
wx_flags=(
  --host=$MORV_MINGW_HOST --with-msw --disable-shared --enable-unicode
  --without-subdirs --disable-tests --disable-all-features
  --with-zlib=sys --without-libpng --without-libjpeg --without-libtiff
  --without-expat --without-regex --without-liblzma --without-nanosvg
  --without-opengl --without-libcurl --without-winhttp
  # Precompiled headers: --disable-all-features turns them off too, and
  # without them every source file parses the toolkit's headers anew.
  --enable-pch
  # Base.
  --enable-threads --enable-intl --enable-xlocale --enable-stdpaths
  --enable-file --enable-ffile --enable-textbuf --enable-textfile
  --enable-filesystem --enable-fontmap --enable-datetime --enable-stopwatch
  --enable-timer --enable-log --enable-longlong --enable-streams
  --enable-dynlib --enable-dynamicloader --enable-variant --enable-cmdline
  --enable-snglinst --enable-any --enable-exceptions --enable-printfposparam
  --enable-sysoptions --enable-autoidman --enable-regkey
  # The windows.
  --enable-gui --enable-menus --enable-menubar --enable-statusbar --enable-accel
  --enable-button --enable-checkbox --enable-choice --enable-textctrl
  --enable-spinctrl --enable-spinbtn --enable-listctrl --enable-imaglist
  --enable-stattext --enable-statline --enable-statbox --enable-statbmp --enable-splitter
  --enable-scrollbar --enable-tooltips --enable-msgdlg --enable-aboutdlg
  --enable-clipboard --enable-dataobj --enable-ole --enable-image --enable-xpm
  --enable-ico_cur --enable-uxtheme --enable-validators --enable-uiactionsim
  --enable-mousewheel --enable-caret --enable-popupwin
  --enable-dccache --enable-display --enable-fontenum --enable-busyinfo
  --enable-wxdib --enable-palette --enable-artstd --enable-commondlg
  --enable-loggui --enable-logdialog
  # The list's search bar, its files and remembered layout, the signal pane.
  --enable-searchctrl --enable-bmpbutton --enable-filedlg --enable-config
  --enable-graphics_ctx --enable-geometry --enable-infobar
)

toolkit_key() {
  {
    echo "recipe 1"
    printf '%s\n' "${wx_flags[@]}"
    echo "wx $1"; echo "hidapi $2"
    $MORV_MINGW_CXX --version | head -1
    dpkg-query -W -f='${Version}\n' g++-mingw-w64-x86-64-posix libz-mingw-w64-dev mingw-w64-x86-64-dev
  } | sha256sum | cut -c1-16
}

build_wx() {
  local src=$1 prefix=$2 work=$MORV_WINDOWS_CACHE/work/$(basename "$(dirname "$2")")-wx
  stage "building wxMSW into $prefix (8-26 minutes)"
  rm -rf "$work" "$prefix" && mkdir -p "$work"
  (
    cd "$work"
    CC=$MORV_MINGW_CC CXX=$MORV_MINGW_CXX nice -n 19 "$src/configure" \
      --prefix="$prefix" "${wx_flags[@]}" > configure.log 2>&1 \
      || { tail -30 configure.log; exit 1; }
    nice -n 19 make -j"$MORV_WINDOWS_JOBS" > make.log 2>&1 || { tail -40 make.log; exit 1; }
    make install > install.log 2>&1 || { tail -20 install.log; exit 1; }
  )
  rm -rf "$work"
}

# The toolkit's own catalogs (texts of its dialogs and stock buttons), as
# the Linux packages ship them: share/locale/<lang>/LC_MESSAGES/wxstd-3.2.mo.
build_wx_catalogs() {
  local src=$1 prefix=$2 po lang
  stage "compiling the toolkit's catalogs"
  for po in "$src"/locale/*.po; do
    lang=$(basename "$po" .po)
    mkdir -p "$prefix/share/locale/$lang/LC_MESSAGES"
    msgfmt -o "$prefix/share/locale/$lang/LC_MESSAGES/wxstd-3.2.mo" "$po"
  done
}

# hidapi's Windows backend compiles alone; it loads hid.dll and cfgmgr32.dll
# at run time, so no import libraries are needed.
build_hidapi() {
  local src=$1 prefix=$2 work=$MORV_WINDOWS_CACHE/work/$(basename "$(dirname "$2")")-hidapi
  stage "building hidapi's Windows backend into $prefix"
  rm -rf "$work" "$prefix" && mkdir -p "$work" "$prefix/lib" "$prefix/include/hidapi"
  $MORV_MINGW_CC -O2 -c "$src/windows/hid.c" -I"$src/hidapi" -I"$src/windows" -o "$work/hid.o"
  $MORV_MINGW_AR rcs "$prefix/lib/libhidapi.a" "$work/hid.o"
  cp "$src/hidapi/hidapi.h" "$src/windows/hidapi_winapi.h" "$prefix/include/hidapi/"
  rm -rf "$work"
}

# The header-only libraries of the command-line tool, as Debian ships them,
# in a prefix of their own: the cross build must not see the host's
# /usr/include. Their CMake files find the headers relative to themselves.
copy_header_libraries() {
  local dest=$1
  rm -rf "$dest" && mkdir -p "$dest/include" "$dest/share/cmake"
  cp -r /usr/include/CLI /usr/include/nlohmann "$dest/include/"
  cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$dest/share/cmake/"
}

toolkit() {
  local wx_src hid_src wx_version hid_version key prefix
  wx_src=$(fetch_source wxwidgets3.2)
  hid_src=$(fetch_source hidapi)
  wx_version=$(basename "$(dirname "$wx_src")")
  hid_version=$(basename "$(dirname "$hid_src")")
  key=$(toolkit_key "$wx_version" "$hid_version")
  prefix=$MORV_WINDOWS_CACHE/toolkit-$key
  if [ -e "$prefix/wx/.complete" ]; then
    stage "wxMSW from the cache ($prefix)"
  else
    build_wx "$wx_src" "$prefix/wx"
    touch "$prefix/wx/.complete"
  fi
  if [ ! -e "$prefix/wx/.catalogs" ]; then
    build_wx_catalogs "$wx_src" "$prefix/wx"
    touch "$prefix/wx/.catalogs"
  fi
  if [ -e "$prefix/hidapi/.complete" ]; then
    stage "hidapi from the cache"
  else
    build_hidapi "$hid_src" "$prefix/hidapi"
    touch "$prefix/hidapi/.complete"
  fi
  copy_header_libraries "$prefix/headers"
  # The build reads the toolkit from here.
  ln -sfn "$prefix" "$MORV_WINDOWS_CACHE/toolkit"
}

# ------------------------------------------------------------------- build
toolkit_dir() {
  [ -e "$MORV_WINDOWS_CACHE/toolkit/wx/.complete" ] ||
    { echo "windows.sh: no toolkit in $MORV_WINDOWS_CACHE; run the toolkit stage" >&2; exit 1; }
  readlink -f "$MORV_WINDOWS_CACHE/toolkit"
}

build() {
  local build=$MORV_WINDOWS_BUILD_DIR
  stage "cross-building into $build"
  cmake -S "$root" -B "$build" --toolchain "$root/cmake/mingw-w64.cmake" \
    -DMORV_WINDOWS_TOOLKIT="$(toolkit_dir)" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DMORV_WERROR=ON \
    -DCMAKE_INSTALL_PREFIX="$build/stage" >/dev/null
  nice -n 19 cmake --build "$build" -j"$MORV_WINDOWS_JOBS"
  rm -rf "$build/stage"
  cmake --install "$build" --strip >/dev/null
}

# -------------------------------------------------------------------- check
# The DLLs every Windows has; a program importing any other would not start
# on a machine without it. (hidapi loads hid.dll and cfgmgr32.dll itself.)
system_dlls="advapi32 bcrypt cfgmgr32 comctl32 comdlg32 dwmapi gdi32 gdiplus hid imm32
  kernel32 msimg32 msvcrt ntdll ole32 oleacc oleaut32 rpcrt4 setupapi shell32
  shlwapi user32 uxtheme version winmm winspool ws2_32"

# Checks every program of the stage; prints each with its size and imports.
check() {
  local exe dll bad=0 found=0
  for exe in "$MORV_WINDOWS_BUILD_DIR"/stage/*.exe; do
    [ -e "$exe" ] || continue
    found=1
    local imports
    imports=$($MORV_MINGW_OBJDUMP -p "$exe" | awk '/DLL Name:/ { print $3 }')
    echo "$(basename "$exe"): $(du -k "$exe" | cut -f1) KiB, imports $(echo $imports)"
    for dll in $imports; do
      local name=${dll,,}
      name=${name%.dll}; name=${name%.drv}
      if ! grep -qw -- "$name" <<<"$system_dlls"; then
        echo "windows.sh: $(basename "$exe") imports $dll, which is not part of Windows" >&2
        bad=1
      fi
    done
  done
  [ $found = 1 ] || { echo "windows.sh: no program in $MORV_WINDOWS_BUILD_DIR/stage" >&2; exit 1; }
  [ $bad = 0 ] || exit 1
}

# --------------------------------------------------------------------- dist
project_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$MORV_WINDOWS_BUILD_DIR/CMakeCache.txt"
}

# The NSIS lines for exactly the stage's files: File lines (with the
# folders to put them in) and the uninstaller's Delete and RMDir lines.
write_file_lists() {
  local stage_dir=$1 out=$2 f d
  : >"$out/install-files.nsh"
  : >"$out/uninstall-files.nsh"
  (cd "$stage_dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | while read -r f; do
    d=$(dirname "$f")
    if [ "$d" = . ]; then
      echo "SetOutPath \"\$INSTDIR\"" >>"$out/install-files.nsh"
    else
      echo "SetOutPath \"\$INSTDIR\\${d//\//\\}\"" >>"$out/install-files.nsh"
    fi
    echo "File \"$stage_dir/$f\"" >>"$out/install-files.nsh"
    echo "Delete \"\$INSTDIR\\${f//\//\\}\"" >>"$out/uninstall-files.nsh"
  done
  echo "SetOutPath \"\$INSTDIR\"" >>"$out/install-files.nsh"
  # Folders deepest first, so each is empty when it goes.
  (cd "$stage_dir" && find . -mindepth 1 -type d | sed 's|^\./||' | awk '{ print length($0) "\t" $0 }' |
    LC_ALL=C sort -rn | cut -f2) | while read -r d; do
    echo "RMDir \"\$INSTDIR\\${d//\//\\}\"" >>"$out/uninstall-files.nsh"
  done
}

dist() {
  local version stage_dir=$MORV_WINDOWS_BUILD_DIR/stage name zip setup lists
  version=$(project_version)
  [ -n "$version" ] || { echo "windows.sh: no build in $MORV_WINDOWS_BUILD_DIR" >&2; exit 1; }
  name=morv-configurator-$version
  zip=$MORV_DIST_DIR/$name-windows-x64.zip
  setup=$MORV_DIST_DIR/$name-setup.exe
  stage "packing $zip and $setup"
  mkdir -p "$MORV_DIST_DIR"
  rm -f "$zip" "$setup"
  lists=$MORV_WINDOWS_BUILD_DIR/installer
  rm -rf "$lists" "$MORV_WINDOWS_BUILD_DIR/zip" && mkdir -p "$lists" "$MORV_WINDOWS_BUILD_DIR/zip"
  # The zip holds one folder named after the program and its version.
  cp -r "$stage_dir" "$MORV_WINDOWS_BUILD_DIR/zip/$name"
  (cd "$MORV_WINDOWS_BUILD_DIR/zip" && zip -q -r -X "$zip" "$name")
  write_file_lists "$stage_dir" "$lists"
  makensis -V2 -DVERSION="$version" -DSTAGE="$stage_dir" -DFILES="$lists" \
    -DICON="$MORV_WINDOWS_BUILD_DIR/packaging/windows/morv-configurator.ico" \
    -DOUTFILE="$setup" "$root/packaging/windows/installer.nsi"
  ls -l "$zip" "$setup"
}

# ------------------------------------------------------------------- main
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(all)
for s in "${stages[@]}"; do
  case $s in
    deps) install_deps ;;
    toolkit) toolkit ;;
    build) build ;;
    check) check ;;
    dist) dist ;;
    all) install_deps; toolkit; build; check; dist ;;
    *) echo "windows.sh: unknown stage $s (deps toolkit build check dist all)" >&2; exit 2 ;;
  esac
done
