# cmake -DROOT=<source tree> -DFOLDER=<folder> -DMAY=<folder,folder...> -DSTAMP=<file>
#       -P CheckIncludes.cmake
# The sources directly in ROOT/FOLDER may include, of the layered trees designer/ and
# exchange/, only their own folder and the folders MAY names. Anything else fails with the
# file and the include named; a clean folder touches STAMP.
string(REPLACE "," ";" may "${MAY}")
file(GLOB files ${ROOT}/${FOLDER}/*.cpp ${ROOT}/${FOLDER}/*.h)
set(refused "")
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(designer|exchange)/")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
    get_filename_component(dir "${path}" DIRECTORY)
    if(NOT dir STREQUAL FOLDER)
      list(FIND may "${dir}" at)
      if(at EQUAL -1)
        file(RELATIVE_PATH name ${ROOT} ${file})
        string(APPEND refused "\n  ${name} includes \"${path}\"")
      endif()
    endif()
  endforeach()
endforeach()
if(refused)
  if(may)
    string(REPLACE ";" ", " allowed "${may}")
  else()
    set(allowed "none")
  endif()
  message(FATAL_ERROR "${FOLDER}/ includes against the direction of the folders "
                      "(it may include ${allowed}):${refused}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
