# The tree builds as one static library per layer, each linked only to
# layers below it:
#
#   orn_layer(<name> FOLDERS <folder>... [LINKS <layer>...] [EXTERNAL <target>...])
#
# A layer sees the headers of its own folders and of the layers it links, and
# nothing else: its include root is a folder of the build tree that holds a
# link to each of its source folders only, so an include of a layer above (or
# of one it does not link) fails to build. A layer may link only layers
# declared before it, so the links can never form a cycle.
#
#   orn_include_folders(<target> <folder>...)
#
# gives a program, a test binary or a helper library the same kind of include
# root for folders of its own.

function(orn_include_folders target)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  foreach(folder ${ARGN})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

function(orn_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FOLDERS;LINKS;EXTERNAL;EXCLUDE")
  get_property(declared GLOBAL PROPERTY ORN_LAYERS)
  foreach(link ${arg_LINKS})
    if(NOT link IN_LIST declared)
      message(FATAL_ERROR "Layer ${name} links ${link}, which is not a layer declared below it")
    endif()
  endforeach()
  set(sources)
  foreach(folder ${arg_FOLDERS})
    file(GLOB folder_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cc)
    list(APPEND sources ${folder_sources})
  endforeach()
  foreach(excluded ${arg_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${excluded})
  endforeach()
  add_library(${name} STATIC ${sources})
  # The loadable SQLite extension links the layers into a shared object.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  orn_include_folders(${name} ${arg_FOLDERS})
  target_link_libraries(${name} PUBLIC ${arg_LINKS} ${arg_EXTERNAL})
  set_property(GLOBAL APPEND PROPERTY ORN_LAYERS ${name})
endfunction()

# Checks, once every target is declared, that no layer has since been linked
# to one at or above it (a target_link_libraries added outside orn_layer).
function(orn_check_layers)
  get_property(layers GLOBAL PROPERTY ORN_LAYERS)
  set(below)
  foreach(layer ${layers})
    get_target_property(links ${layer} LINK_LIBRARIES)
    get_target_property(interface_links ${layer} INTERFACE_LINK_LIBRARIES)
    foreach(link ${links} ${interface_links})
      if(link IN_LIST layers AND NOT link IN_LIST below)
        message(FATAL_ERROR "Layer ${layer} links ${link}, which is not below it")
      endif()
    endforeach()
    list(APPEND below ${layer})
  endforeach()
endfunction()
