# The library's reference, made from the header comments by Doxygen:
# `cmake --build --preset release --target docs` writes docs/html in the
# build folder, with docs/library.md (the embedding guide) as its first page.
# The inputs are the headers of the public interface (include/kaldor and
# what its facade headers name).

find_program(DOXYGEN doxygen)
set(kaldor_doc_inputs
    docs/library.md include/kaldor components engine/cursor/cursor.h engine/cursor/table_creation.h
    engine/database/data_engine.h engine/database/data_session.h engine/database/data_directory.h
    engine/files/engine_context.h engine/base/engine_error.h engine/base/error_codes.h engine/base/engine_settings.h
    engine/storage/field_definition.h engine/storage/index_definition.h engine/storage/record_fields.h
    engine/storage/field_value.h engine/storage/value_text.h engine/sql/sql_connection.h engine/sql/kaldor_module.h)
list(TRANSFORM kaldor_doc_inputs PREPEND ${CMAKE_SOURCE_DIR}/)
list(JOIN kaldor_doc_inputs " " KALDOR_DOC_INPUT)
configure_file(${CMAKE_SOURCE_DIR}/docs/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)
if(DOXYGEN)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/docs
    COMMAND ${DOXYGEN} ${CMAKE_BINARY_DIR}/Doxyfile
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Writing the library's reference to ${CMAKE_BINARY_DIR}/docs/html"
    VERBATIM)
else()
  add_custom_target(docs COMMAND ${CMAKE_COMMAND} -E echo "doxygen is missing: run scripts/deps.sh" COMMAND false
                    VERBATIM)
endif()
