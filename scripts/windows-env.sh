# Settings shared by scripts/windows.sh and the Windows stage of the tests
# (sourced, not run).
MORV_MINGW_HOST=x86_64-w64-mingw32
MORV_MINGW_CC=$MORV_MINGW_HOST-gcc-posix
MORV_MINGW_CXX=$MORV_MINGW_HOST-g++-posix
MORV_MINGW_AR=$MORV_MINGW_HOST-ar
MORV_MINGW_OBJDUMP=$MORV_MINGW_HOST-objdump
MORV_WINDOWS_CACHE=${MORV_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morv-windows}
MORV_WINDOWS_BUILD_DIR=${MORV_WINDOWS_BUILD_DIR:-$root/build-windows}
MORV_WINDOWS_JOBS=${MORV_WINDOWS_JOBS:-2}
MORV_DIST_DIR=${MORV_DIST_DIR:-$root/dist}
