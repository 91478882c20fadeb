# Sanitizer builds: -DMORV_SANITIZE=address,undefined (or thread) instruments
# every target of the build, ours and the tests alike. Empty (the default)
# leaves the build as it is.
#
# A report must fail the test that caused it. UndefinedBehaviorSanitizer is
# made fatal here; the runtime options that make the others fatal (and the
# leak suppressions for system libraries) are in the environment the test
# command sets, see MORV_SANITIZER_ENVIRONMENT below and scripts/test.sh.
set(MORV_SANITIZE "" CACHE STRING
    "Sanitizers for every target, as -fsanitize takes them: address,undefined or thread; empty for none")

if(MORV_SANITIZE)
  string(REPLACE "," ";" morv_sanitizers "${MORV_SANITIZE}")
  foreach(s ${morv_sanitizers})
    if(NOT s MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "MORV_SANITIZE: unknown sanitizer '${s}'")
    endif()
  endforeach()
  if("thread" IN_LIST morv_sanitizers AND ("address" IN_LIST morv_sanitizers OR "leak" IN_LIST morv_sanitizers))
    message(FATAL_ERROR "MORV_SANITIZE: thread cannot be combined with address or leak")
  endif()

  add_compile_options(-fsanitize=${MORV_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${MORV_SANITIZE})
  if("undefined" IN_LIST morv_sanitizers)
    # Undefined behaviour aborts instead of printing and going on.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# The runtime options under which sanitized tests run: every report ends the
# process with a failure, and leaks are checked against the suppressions for
# system libraries. Written to sanitizer-env.sh in the build tree, which the
# test command sources before it builds (test discovery runs the tests too)
# and runs ctest; source it to run a sanitized test by hand.
set(MORV_LSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp)
set(MORV_SANITIZER_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
  "LSAN_OPTIONS=suppressions=${MORV_LSAN_SUPPRESSIONS}:print_suppressions=0"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1"
  # GTK's accessibility bridge connects to an AT-SPI bus that a headless run
  # has no use for, and keeps that connection for the life of the process
  # (a leak inside libdbus and libatk-bridge): the windows are tested
  # without it instead of suppressing it.
  "NO_AT_BRIDGE=1")
if(MORV_SANITIZE)
  set(morv_env_script "# Written by CMake (cmake/sanitizers.cmake); source it.\n")
  foreach(assignment ${MORV_SANITIZER_ENVIRONMENT})
    string(REGEX REPLACE "^([A-Z_]+)=(.*)$" "export \\1='\\2'\n" line "${assignment}")
    string(APPEND morv_env_script "${line}")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/sanitizer-env.sh "${morv_env_script}")
endif()
