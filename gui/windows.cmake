# The windows: the main frame (the toolkit side of the program), which turns
# events into calls on the beacon table's logic (morv_table) and the edit
# dialog with the configuration cycle (morv_edit).
add_library(morv_gui STATIC ${CMAKE_CURRENT_LIST_DIR}/main_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/beacon_list_ctrl.cpp)
target_link_libraries(morv_gui PUBLIC morv_table morv_edit morv_link morv_wx)
morv_target_warnings(morv_gui)
