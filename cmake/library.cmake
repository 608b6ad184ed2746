# libkaldor (target kaldor_library): the engine and the component layer as
# one shared library for programs that embed them, with its public headers
# under the include prefix "kaldor/", a CMake package (find_package(Kaldor
# CONFIG) gives the target Kaldor::kaldor) and a pkg-config file
# (kaldor.pc).
#
# The library is made of every layer declared so far (platform up to the
# components), whole; it exports the symbols of its namespace only
# (cmake/kaldor.map). The programs of this tree keep linking the layers
# themselves.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)

get_property(kaldor_layers GLOBAL PROPERTY ORN_LAYERS)

# The generated version header, beside the facade headers of include/kaldor.
set(kaldor_generated ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/include/kaldor/version.h.in ${kaldor_generated}/kaldor/version.h @ONLY)

# Each layer whole, then the layers again for the libraries they use.
set(kaldor_archives)
foreach(layer ${kaldor_layers})
  list(APPEND kaldor_archives $<TARGET_FILE:${layer}>)
endforeach()
add_library(kaldor_library SHARED ${CMAKE_SOURCE_DIR}/library/version.cc)
target_include_directories(kaldor_library PRIVATE ${kaldor_generated})
add_library(Kaldor::kaldor ALIAS kaldor_library)
target_link_libraries(kaldor_library PRIVATE -Wl,--whole-archive ${kaldor_archives} -Wl,--no-whole-archive ${kaldor_layers})
target_link_options(kaldor_library PRIVATE "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/kaldor.map" "LINKER:--no-undefined")
set_target_properties(kaldor_library PROPERTIES OUTPUT_NAME kaldor EXPORT_NAME kaldor VERSION ${PROJECT_VERSION}
                                                SOVERSION ${PROJECT_VERSION_MAJOR} LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/kaldor.map)
# Headers of the library name SQLite's and nlohmann-json's.
target_link_libraries(kaldor_library INTERFACE SQLite::SQLite3 nlohmann_json::nlohmann_json)

# In this tree a program includes <kaldor/...> from include/ and the
# generated folder, and the headers behind them through the layers' include
# roots; installed, everything is under <prefix>/include/kaldor.
set(kaldor_build_includes ${CMAKE_SOURCE_DIR}/include ${kaldor_generated})
foreach(layer ${kaldor_layers})
  list(APPEND kaldor_build_includes ${CMAKE_BINARY_DIR}/include_roots/${layer})
endforeach()
target_include_directories(kaldor_library INTERFACE "$<BUILD_INTERFACE:${kaldor_build_includes}>"
                                            "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")

# The headers staged for installing (cmake/stage_headers.cmake): those of
# every folder of the layers, with their includes under the prefix.
set(kaldor_folders)
foreach(layer ${kaldor_layers})
  get_target_property(sources ${layer} SOURCES)
  foreach(source ${sources})
    get_filename_component(folder ${source} DIRECTORY)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${folder})
    list(APPEND kaldor_folders ${folder})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES kaldor_folders)
list(JOIN kaldor_folders "," kaldor_folder_list)
set(kaldor_header_globs ${CMAKE_SOURCE_DIR}/include/kaldor/*.h)
foreach(folder ${kaldor_folders})
  list(APPEND kaldor_header_globs ${CMAKE_SOURCE_DIR}/${folder}/*.h)
endforeach()
file(GLOB kaldor_headers CONFIGURE_DEPENDS ${kaldor_header_globs})
set(kaldor_stage ${CMAKE_BINARY_DIR}/staged_headers)
add_custom_command(
  OUTPUT ${kaldor_stage}/kaldor/kaldor.h
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DGENERATED=${kaldor_generated} -DSTAGE=${kaldor_stage}
          -DFOLDERS=${kaldor_folder_list} -P ${CMAKE_SOURCE_DIR}/cmake/stage_headers.cmake
  DEPENDS ${kaldor_headers} ${kaldor_generated}/kaldor/version.h ${CMAKE_SOURCE_DIR}/cmake/stage_headers.cmake
  COMMENT "Staging the library's headers"
  VERBATIM)
add_custom_target(kaldor_headers ALL DEPENDS ${kaldor_stage}/kaldor/kaldor.h)

install(TARGETS kaldor_library EXPORT KaldorTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
install(DIRECTORY ${kaldor_stage}/kaldor DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(kaldor_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Kaldor)
install(EXPORT KaldorTargets NAMESPACE Kaldor:: DESTINATION ${kaldor_cmake_dir} COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/KaldorConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/KaldorConfig.cmake INSTALL_DESTINATION ${kaldor_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KaldorConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KaldorConfig.cmake ${CMAKE_BINARY_DIR}/KaldorConfigVersion.cmake
        DESTINATION ${kaldor_cmake_dir} COMPONENT development)

# Found from the file's own place, wherever the prefix is.
file(RELATIVE_PATH KALDOR_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KALDOR_PC_TO_PREFIX "${KALDOR_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/kaldor.pc.in ${CMAKE_BINARY_DIR}/kaldor.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kaldor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
