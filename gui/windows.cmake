# The windows: the main frame (the toolkit side of the program). The beacon
# table's logic (morv_table) and the edit dialog (morv_edit) are linked here
# once the frame's handlers call into them.
add_library(morv_gui STATIC ${CMAKE_CURRENT_LIST_DIR}/main_frame.cpp)
target_link_libraries(morv_gui PUBLIC morv_link morv_wx)
morv_target_warnings(morv_gui)
