# cmake -DSOURCE_DIR=<source tree> -DBUILD_DIR=<build tree> -DBINDIR=<installed program folder>
#       -DXDG_DATA=<data folder> -P InstallDesktop.cmake
#
# Installs the desktop's view of the program under XDG_DATA: the four file types
# (mime/packages/orrindale.xml), the program's entry (applications/orrindale.desktop, its
# Exec in BINDIR) and the icon that entry names (icons/hicolor/<n>x<n>/apps/orrindale.png,
# in every size the build drew). Refreshing the desktop's caches is left to the caller.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR BUILD_DIR BINDIR XDG_DATA)
  if(NOT ${var})
    message(FATAL_ERROR "InstallDesktop.cmake: ${var} is not set")
  endif()
endforeach()
set(desktop ${SOURCE_DIR}/resources/designer/desktop)
set(icons ${BUILD_DIR}/share/icons/hicolor)
file(GLOB icon_sizes LIST_DIRECTORIES true RELATIVE ${icons} ${icons}/*)
if(NOT icon_sizes)
  message(FATAL_ERROR "InstallDesktop.cmake: ${icons} holds no icons (build the program first)")
endif()

file(INSTALL ${desktop}/orrindale.xml DESTINATION ${XDG_DATA}/mime/packages
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(READ ${desktop}/orrindale.desktop entry)
string(REPLACE "@BINDIR@" "${BINDIR}" entry "${entry}")
file(WRITE ${XDG_DATA}/applications/orrindale.desktop "${entry}")
foreach(size ${icon_sizes})
  file(INSTALL ${icons}/${size}/apps/orrindale.png
    DESTINATION ${XDG_DATA}/icons/hicolor/${size}/apps
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
