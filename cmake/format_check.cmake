# Checks that every C++ source of the tree is formatted as .clang-format
# says: cmake -DSOURCE_DIR=<tree> -DCLANG_FORMAT=<program> -P format_check.cmake
# Fails naming the files that clang-format would change.
file(GLOB_RECURSE sources
     ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cc
     ${SOURCE_DIR}/framework/*.h ${SOURCE_DIR}/framework/*.cc
     ${SOURCE_DIR}/engine/*.h ${SOURCE_DIR}/engine/*.cc
     ${SOURCE_DIR}/components/*.h ${SOURCE_DIR}/components/*.cc
     ${SOURCE_DIR}/app/*.h ${SOURCE_DIR}/app/*.cc
     ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cc
     ${SOURCE_DIR}/tests/*.h ${SOURCE_DIR}/tests/*.cc
     ${SOURCE_DIR}/bench/*.h ${SOURCE_DIR}/bench/*.cc
     ${SOURCE_DIR}/fuzz/*.h ${SOURCE_DIR}/fuzz/*.cc)
execute_process(COMMAND ${CLANG_FORMAT} --style=file --dry-run --Werror ${sources}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0)
  return()
endif()
set(unformatted)
foreach(source ${sources})
  execute_process(COMMAND ${CLANG_FORMAT} --style=file --dry-run --Werror ${source}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
    list(APPEND unformatted ${name})
  endif()
endforeach()
if(unformatted)
  list(JOIN unformatted "\n  " names)
  message(FATAL_ERROR "Not formatted as .clang-format says (run clang-format -i on them):\n  ${names}")
endif()
