# Writes the link graph CMake was given, for the layer check
# (tests/layers/check_layers.py): every target of the project, and every
# imported target its folders know, one record a line, tab-separated:
#   target <name> <type> <folder it is defined in, "" for the top> <imported 0/1> <left out of `all` 0/1>
#   link <name> <item>        an item of LINK_LIBRARIES (the target's own links)
#   interface <name> <item>   an item of INTERFACE_LINK_LIBRARIES (what its users link)
#   source <name> <path>      a source file, as the target lists it
# An imported target that only its own folder sees is written by its name.
# Items are written as CMake holds them, generator expressions included; the
# check reads every target name and library inside them, so a link behind a
# condition counts as a link.
#
# Call it once every target is defined: tests/layers/CMakeLists.txt defers
# the call to the end of the top folder's CMakeLists.txt.

function(morv_layer_graph_folders dir out_var)
  set(dirs ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    morv_layer_graph_folders(${subdir} below)
    list(APPEND dirs ${below})
  endforeach()
  set(${out_var} ${dirs} PARENT_SCOPE)
endfunction()

function(morv_layer_graph_items text_var kind target property)
  get_target_property(items ${target} ${property})
  set(text "${${text_var}}")
  if(items)
    foreach(item IN LISTS items)
      string(REPLACE "\t" " " item "${item}")
      string(REPLACE "\n" " " item "${item}")
      string(APPEND text "${kind}\t${target}\t${item}\n")
    endforeach()
  endif()
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

function(morv_write_layer_graph out_file)
  morv_layer_graph_folders(${PROJECT_SOURCE_DIR} dirs)
  set(text "")
  set(written "")
  foreach(dir ${dirs})
    get_property(own DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(imported DIRECTORY ${dir} PROPERTY IMPORTED_TARGETS)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    foreach(target ${own} ${imported})
      if(target IN_LIST written)
        continue()
      endif()
      list(APPEND written ${target})
      if(NOT TARGET ${target})
        # Imported in a folder below, and seen only there: by its name.
        string(APPEND text "target\t${target}\tIMPORTED\t${folder}\t1\t0\n")
        continue()
      endif()
      get_target_property(type ${target} TYPE)
      get_target_property(is_imported ${target} IMPORTED)
      set(excluded 0)
      if(NOT is_imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(left_out ${target} EXCLUDE_FROM_ALL)
        if(left_out)
          set(excluded 1)
        endif()
      endif()
      if(is_imported)
        set(is_imported 1)
      else()
        set(is_imported 0)
      endif()
      string(APPEND text "target\t${target}\t${type}\t${folder}\t${is_imported}\t${excluded}\n")
      if(NOT is_imported)
        morv_layer_graph_items(text link ${target} LINK_LIBRARIES)
        morv_layer_graph_items(text source ${target} SOURCES)
      endif()
      morv_layer_graph_items(text interface ${target} INTERFACE_LINK_LIBRARIES)
    endforeach()
  endforeach()
  file(WRITE ${out_file} "${text}")
endfunction()
