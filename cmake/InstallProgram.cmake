# cmake -DBUILD_DIR=<build tree> -DPREFIX=<prefix> -P InstallProgram.cmake
#
# Installs the program as the build tree lays it out: everything in the program folder
# (bin/: the program, the plug-in objects and their pictures, the handheld installer, the
# Help pages and the Examples) into PREFIX/bin, the runtime libraries (lib/, symbolic links
# kept) into PREFIX/lib, where the program and the plug-ins find them ($ORIGIN/../lib).
# The plug-ins are loaded from the program folder only, so they go beside the program.
# Built objects also search the build tree's lib/; installed ones search only the installed
# lib/ beside the program folder, so their library search path is set to $ORIGIN/../lib.
foreach(var BUILD_DIR PREFIX)
  if(NOT ${var})
    message(FATAL_ERROR "InstallProgram.cmake: ${var} is not set")
  endif()
endforeach()
get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
get_filename_component(PREFIX "${PREFIX}" ABSOLUTE)
set(from ${BUILD_DIR}/bin)
if(NOT EXISTS ${from}/ORDL)
  message(FATAL_ERROR "InstallProgram.cmake: ${from}/ORDL has not been built")
endif()
file(MAKE_DIRECTORY ${PREFIX}/bin ${PREFIX}/lib)
file(GLOB program_folder LIST_DIRECTORIES true ${from}/*)
file(COPY ${program_folder} DESTINATION ${PREFIX}/bin USE_SOURCE_PERMISSIONS)
file(GLOB libraries ${BUILD_DIR}/lib/*.so*)
file(COPY ${libraries} DESTINATION ${PREFIX}/lib USE_SOURCE_PERMISSIONS)

# Every ELF object installed here (the program, the plug-ins, the installer, the libraries)
# gets the installed library folder as its only search path. Only what came from the build
# tree is touched: PREFIX/bin and PREFIX/lib may hold other programs. Symbolic links name
# objects already handled.
file(GLOB_RECURSE from_bin LIST_DIRECTORIES false RELATIVE ${from} ${from}/*)
file(GLOB from_lib LIST_DIRECTORIES false RELATIVE ${BUILD_DIR}/lib ${BUILD_DIR}/lib/*.so*)
set(installed)
foreach(name ${from_bin})
  list(APPEND installed ${PREFIX}/bin/${name})
endforeach()
foreach(name ${from_lib})
  list(APPEND installed ${PREFIX}/lib/${name})
endforeach()
foreach(object ${installed})
  if(IS_SYMLINK ${object} OR NOT EXISTS ${object})
    continue()
  endif()
  file(READ ${object} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  file(READ_ELF ${object} RPATH rpath RUNPATH runpath)
  if(rpath OR runpath)
    file(RPATH_SET FILE ${object} NEW_RPATH "$ORIGIN/../lib")
  endif()
endforeach()
