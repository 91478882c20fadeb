# The edit dialog.
add_library(morv_edit STATIC
  ${CMAKE_CURRENT_LIST_DIR}/edit_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/latin1_name_box.cpp)
target_link_libraries(morv_edit PUBLIC morv_table morv_settings morv_link morv_wx)
morv_target_warnings(morv_edit)
