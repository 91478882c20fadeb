# The main window: the main frame (the toolkit side of the program), which turns
# events into calls on the beacon table's logic (morv_table) and the edit
# dialog with the configuration cycle (morv_edit).
add_library(morv_gui STATIC ${CMAKE_CURRENT_LIST_DIR}/main_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/beacon_list_ctrl.cpp ${CMAKE_CURRENT_LIST_DIR}/row_order_hold.cpp
  ${CMAKE_CURRENT_LIST_DIR}/beacon_search_bar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_files.cpp ${CMAKE_CURRENT_LIST_DIR}/layout_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_view.cpp ${CMAKE_CURRENT_LIST_DIR}/signal_pane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_title.cpp ${CMAKE_CURRENT_LIST_DIR}/signal_plot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_rows_window.cpp ${CMAKE_CURRENT_LIST_DIR}/row_tooltip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/last_heard_text.cpp ${CMAKE_CURRENT_LIST_DIR}/dongle_lost_notice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status_fields.cpp)
target_link_libraries(morv_gui PUBLIC morv_table morv_report morv_edit morv_link morv_wx)
morv_target_warnings(morv_gui)

# The window's icons are drawn from the launcher's SVG icon.
set(morv_app_icon_svg ${PROJECT_SOURCE_DIR}/packaging/icons/com.morv.beacon_configurator.svg)
file(READ ${morv_app_icon_svg} MORV_APP_ICON_SVG_TEXT)
configure_file(${CMAKE_CURRENT_LIST_DIR}/app_icon_svg.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/gui/app_icon_svg.h
               @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${morv_app_icon_svg})
target_include_directories(morv_gui PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
