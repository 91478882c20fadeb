# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX thread
# model, so std::thread works), against the static wxMSW and hidapi that
# scripts/windows.sh builds into its cache:
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64.cmake
# MORV_WINDOWS_TOOLKIT (cache variable or environment) names that folder;
# by default the cache's current one,
# ${XDG_CACHE_HOME:-~/.cache}/morv-windows/toolkit.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MORV_MINGW_HOST x86_64-w64-mingw32)

if(NOT MORV_WINDOWS_TOOLKIT)
  if(DEFINED ENV{MORV_WINDOWS_TOOLKIT})
    set(MORV_WINDOWS_TOOLKIT "$ENV{MORV_WINDOWS_TOOLKIT}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(MORV_WINDOWS_TOOLKIT "$ENV{XDG_CACHE_HOME}/morv-windows/toolkit")
  else()
    set(MORV_WINDOWS_TOOLKIT "$ENV{HOME}/.cache/morv-windows/toolkit")
  endif()
endif()
set(MORV_WINDOWS_TOOLKIT "${MORV_WINDOWS_TOOLKIT}" CACHE PATH
    "wxMSW (wx/) and hidapi (hidapi/) built by scripts/windows.sh")
# try_compile projects read this file again; hand them the folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORV_WINDOWS_TOOLKIT)

set(CMAKE_C_COMPILER ${MORV_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORV_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${MORV_MINGW_HOST}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MORV_MINGW_HOST}
    ${MORV_WINDOWS_TOOLKIT}/wx ${MORV_WINDOWS_TOOLKIT}/hidapi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The toolkit's own wx-config (a host script) describes the cross build.
set(wxWidgets_CONFIG_EXECUTABLE ${MORV_WINDOWS_TOOLKIT}/wx/bin/wx-config CACHE FILEPATH
    "wx-config of the cross-built wxMSW")

# The header-only libraries (CLI11, nlohmann-json), copied from the host's
# packages by scripts/windows.sh.
set(CLI11_DIR ${MORV_WINDOWS_TOOLKIT}/headers/share/cmake/CLI11 CACHE PATH "")
set(nlohmann_json_DIR ${MORV_WINDOWS_TOOLKIT}/headers/share/cmake/nlohmann_json CACHE PATH "")

# The compiler's runtime goes into each program, so it needs no DLL but
# Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
