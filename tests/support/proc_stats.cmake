# The /proc reader of the benchmarks and test programs (tests/support/
# proc_stats.h); included by each folder that needs it, defined once.
if(NOT TARGET morv_proc_stats)
  add_library(morv_proc_stats STATIC ${PROJECT_SOURCE_DIR}/tests/support/proc_stats.cpp)
  target_include_directories(morv_proc_stats PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  morv_target_warnings(morv_proc_stats)
endif()
