# libFuzzer targets (fuzz/): configure a build of their own with clang,
#   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DMORV_FUZZ=ON -DMORV_BUILD_TESTS=OFF
# Every target of that build is instrumented for coverage and built with
# AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz targets link
# libFuzzer's main. Each target is a CTest test (label "fuzz") that runs for
# MORV_FUZZ_SECONDS from its committed seed corpus and fails on a crash.
# Included before the libraries are added, so that the flags reach them too.
option(MORV_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(MORV_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz target runs as a test, in seconds")

if(MORV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MORV_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  if(MORV_SANITIZE)
    message(FATAL_ERROR "MORV_FUZZ brings its own sanitizers; leave MORV_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  enable_testing()
  add_subdirectory(${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_BINARY_DIR}/fuzz)
endif()
