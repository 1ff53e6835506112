# cmake -DBUILD_DIR=<build tree> -DPREFIX=<prefix> -P InstallProgram.cmake
#
# Installs the program as the build tree lays it out: everything in the program folder
# (bin/: the program, the plug-in objects and their pictures, the handheld installer, the
# Help pages and the Examples) into PREFIX/bin, the runtime libraries (lib/, symbolic links
# kept) into PREFIX/lib, where the program and the plug-ins find them ($ORIGIN/../lib).
# The plug-ins are loaded from the program folder only, so they go beside the program.
foreach(var BUILD_DIR PREFIX)
  if(NOT ${var})
    message(FATAL_ERROR "InstallProgram.cmake: ${var} is not set")
  endif()
endforeach()
set(from ${BUILD_DIR}/bin)
if(NOT EXISTS ${from}/ORDL)
  message(FATAL_ERROR "InstallProgram.cmake: ${from}/ORDL has not been built")
endif()
file(MAKE_DIRECTORY ${PREFIX}/bin ${PREFIX}/lib)
file(GLOB program_folder LIST_DIRECTORIES true ${from}/*)
file(COPY ${program_folder} DESTINATION ${PREFIX}/bin USE_SOURCE_PERMISSIONS)
file(GLOB libraries ${BUILD_DIR}/lib/*.so*)
file(COPY ${libraries} DESTINATION ${PREFIX}/lib USE_SOURCE_PERMISSIONS)
