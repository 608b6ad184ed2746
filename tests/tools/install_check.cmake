# Installs the build into a fresh prefix and checks that kaldor and its
# manual page land where they belong and that both are sound.
# Run with -DBUILD_DIR=... -DPREFIX=... -DBINDIR=... -DMANDIR=... (the
# install directories below the prefix).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(tool "${PREFIX}/${BINDIR}/kaldor")
set(manual "${PREFIX}/${MANDIR}/man1/kaldor.1")
execute_process(COMMAND "${tool}" --version OUTPUT_VARIABLE version RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT version MATCHES "^kaldor 4\\.27 Build 4")
  message(FATAL_ERROR "the installed kaldor answers --version with ${result}: ${version}")
endif()
file(READ "${manual}" page)
# roff writes a minus as "\-".
foreach(part "\\.TH KALDOR \"1\"" "password\\\\-file" "verify\\\\-backup" "KALDOR_PASSWORD" "4\\.27 Build 4")
  if(NOT page MATCHES "${part}")
    message(FATAL_ERROR "the manual page lacks ${part}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
