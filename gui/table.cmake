# The beacon table's logic and the About text: plain C++, no toolkit, so the
# window stays thin and the rules are tested without a display.
add_library(morv_table STATIC
  ${CMAKE_CURRENT_LIST_DIR}/beacon_sort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/beacon_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/row_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/about_text.cpp)
target_link_libraries(morv_table PUBLIC morv_link)
morv_target_warnings(morv_table)
