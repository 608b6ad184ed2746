# Script mode (cmake -P): copies the library's headers to STAGE, where
# they are installed from, under the include prefix "kaldor/":
#
#   cmake -DSOURCE=<tree> -DGENERATED=<dir> -DSTAGE=<dir> -DFOLDERS=<f,...> -P stage_headers.cmake
#
# The headers of FOLDERS (tree paths such as engine/cursor) go to
# STAGE/kaldor/<folder>/, the facade headers of include/kaldor and the
# generated ones of GENERATED/kaldor to STAGE/kaldor/. Inside the tree a
# header names another by its tree path ("engine/cursor/cursor.h"); staged,
# it names it under the prefix ("kaldor/engine/cursor/cursor.h"), so that
# a program needs only <prefix>/include on its include path and no folder
# of the library can meet one of the program's own.
cmake_minimum_required(VERSION 3.25)

set(tops platform framework engine components)
list(JOIN tops "|" top_pattern)

function(stage_header from to)
  file(READ ${from} text)
  string(REGEX REPLACE "#include \"((${top_pattern})/[^\"]+)\"" "#include \"kaldor/\\1\"" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()

file(REMOVE_RECURSE ${STAGE}/kaldor)
string(REPLACE "," ";" FOLDERS "${FOLDERS}")
foreach(folder ${FOLDERS})
  file(GLOB headers ${SOURCE}/${folder}/*.h)
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    file(MAKE_DIRECTORY ${STAGE}/kaldor/${folder})
    stage_header(${header} ${STAGE}/kaldor/${folder}/${name})
  endforeach()
endforeach()
file(GLOB facades ${SOURCE}/include/kaldor/*.h ${GENERATED}/kaldor/*.h)
foreach(header ${facades})
  get_filename_component(name ${header} NAME)
  stage_header(${header} ${STAGE}/kaldor/${name})
endforeach()
