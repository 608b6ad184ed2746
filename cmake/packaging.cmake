# Debian packages, made by `cpack` in the build folder (after a build):
#
#   libkaldor0      the engine library (libkaldor.so.0)
#   libkaldor-dev   its headers, CMake package and pkg-config file
#   kaldor-tools    the kaldor program, its manual page, the SQLite extension
#   orn2009         the application, its starter and demo database, its menu
#                   entry and icon
#
# The packages install under /usr; the libraries they need come from
# dpkg-shlibdeps.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orn2009)
set(CPACK_PACKAGE_VENDOR "The ORN 2009 developers")
set(CPACK_PACKAGE_CONTACT "ORN 2009 developers <orn2009@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tools application)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkaldor${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "KALDOR engine library\nThe KALDOR engine: an embedded, multi-process ISAM database engine with its own\ntable, index, BLOB, lock, backup and stream file formats, its component layer,\nand SQL over its tables.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkaldor-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libkaldor${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), libsqlite3-dev, nlohmann-json3-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "KALDOR engine library: development files\nHeaders (under kaldor/), the CMake package (find_package(Kaldor CONFIG)) and the\npkg-config file (kaldor) for programs that embed the KALDOR engine.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kaldor-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION database)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "KALDOR engine command-line tools\nkaldor works on databases of the KALDOR engine from a shell: tables, rows as\nJSON or CSV, SQL, backups, table maintenance and locks; libkaldor_sqlite.so\nlets any SQLite program query a database folder.")

set(CPACK_DEBIAN_APPLICATION_PACKAGE_NAME orn2009)
set(CPACK_DEBIAN_APPLICATION_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_APPLICATION_DESCRIPTION
    "ORN 2009 desktop application\nA desktop application whose start page pushes a compressed backup of its setup\ndata; orn2009-start prepares its demo database on first start.")

include(CPack)
