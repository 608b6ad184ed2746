# Writes the library's reference with Doxygen and checks that it holds the
# embedding guide and the cursor's documented operations, with no warning.
# Run with -DDOXYGEN=... -DDOXYFILE=... -DOUTPUT=... (the Doxyfile's
# output folder) from the source folder.
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")
execute_process(COMMAND "${DOXYGEN}" "${DOXYFILE}" RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "doxygen failed (${result}): ${errors}")
endif()
file(READ "${OUTPUT}/warnings.log" warnings)
if(NOT warnings STREQUAL "")
  message(FATAL_ERROR "doxygen warned:\n${warnings}")
endif()
file(READ "${OUTPUT}/html/index.html" index)
file(READ "${OUTPUT}/html/classorn_1_1engine_1_1TDataCursor.html" cursor)
if(NOT index MATCHES "Embedding the KALDOR engine" OR NOT cursor MATCHES "Searches the first <code>length</code>")
  message(FATAL_ERROR "the reference lacks the guide or the cursor's documentation")
endif()
