# What differs in a Windows build (cross-built with cmake/mingw-w64.cmake,
# see scripts/windows.sh): hidapi, and the install layout.
#
# hidapi: the static library of its Windows backend in the toolkit folder.
# The target keeps the Linux build's name (PkgConfig::HIDAPI), so every
# program links the same name on both systems. The backend loads hid.dll
# and cfgmgr32.dll at run time; it needs no import library.
# (The paths are taken under each of the toolchain's root folders.)
find_path(MORV_HIDAPI_INCLUDE_DIR hidapi.h PATHS /include PATH_SUFFIXES hidapi REQUIRED)
find_library(MORV_HIDAPI_LIBRARY NAMES hidapi PATHS /lib REQUIRED)
add_library(PkgConfig::HIDAPI STATIC IMPORTED)
set_target_properties(PkgConfig::HIDAPI PROPERTIES
  IMPORTED_LOCATION ${MORV_HIDAPI_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${MORV_HIDAPI_INCLUDE_DIR})
set(HIDAPI_INCLUDE_DIRS ${MORV_HIDAPI_INCLUDE_DIR})

# One folder, as Windows programs are shipped: the programs at the top, the
# catalogs under locale\<lang>\LC_MESSAGES. The install prefix is where the
# zip's and the installer's contents are staged.
set(CMAKE_INSTALL_BINDIR . CACHE PATH "Programs, relative to the install prefix")
set(CMAKE_INSTALL_LOCALEDIR locale CACHE PATH "Catalogs, relative to the install prefix")
# The default (C:/Program Files ...) means nothing on the build machine.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${PROJECT_BINARY_DIR}/stage CACHE PATH "Staging folder" FORCE)
endif()

# The programs' resources (packaging/windows); enabled here, at the top,
# because the resource objects link into programs of other folders.
enable_language(RC)
