# The resources of the Windows programs: an application manifest and a version resource from the
# project's version, and the window's icon, made at build time from packaging/qelt5-loader.svg
# with Debian's rsvg-convert (librsvg2-bin) and icotool (icoutils).

math(EXPR QELT5_VERSION_MINOR_NUMBER "${PROJECT_VERSION_MINOR}")  # "07" -> 7
set(QELT5_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${QELT5_VERSION_MINOR_NUMBER},0,0")
set(QELT5_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${QELT5_VERSION_MINOR_NUMBER}.0.0")
# Said alike by the programs' version resources and by the installer's.
set(QELT5_PRODUCT "QELT5 Firmware Loader")
set(QELT5_PUBLISHER "QELT5 loader developers")
set(QELT5_COPYRIGHT "Copyright 2026 ${QELT5_PUBLISHER}")

set(QELT5_ICON ${CMAKE_BINARY_DIR}/resources/qelt5-loader.ico)
find_program(QELT5_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(QELT5_ICOTOOL icotool REQUIRED)
set(QELT5_ICON_SIZES 16 20 24 32 40 48 64 256)
set(QELT5_ICON_PNGS)
foreach(size ${QELT5_ICON_SIZES})
  set(png ${CMAKE_BINARY_DIR}/resources/qelt5-loader-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${QELT5_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${CMAKE_SOURCE_DIR}/packaging/qelt5-loader.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/qelt5-loader.svg)
  list(APPEND QELT5_ICON_PNGS ${png})
endforeach()
# Sizes up to 64 as plain bitmaps, which every Windows reads; 256 as PNG, as Windows keeps it.
list(REMOVE_ITEM QELT5_ICON_PNGS ${CMAKE_BINARY_DIR}/resources/qelt5-loader-256.png)
add_custom_command(OUTPUT ${QELT5_ICON}
  COMMAND ${QELT5_ICOTOOL} -c -o ${QELT5_ICON} ${QELT5_ICON_PNGS}
          -r ${CMAKE_BINARY_DIR}/resources/qelt5-loader-256.png
  DEPENDS ${QELT5_ICON_PNGS} ${CMAKE_BINARY_DIR}/resources/qelt5-loader-256.png)

# qelt5_windows_resources(TARGET PROGRAM DESCRIPTION [ICON]): gives TARGET its manifest and version
# resource, and the window's icon with ICON.
function(qelt5_windows_resources target program description)
  set(QELT5_PROGRAM ${program})
  set(QELT5_DESCRIPTION ${description})
  set(QELT5_MANIFEST_FILE ${CMAKE_BINARY_DIR}/resources/${program}.manifest)
  set(QELT5_ICON_LINE "")
  if(ARGN STREQUAL "ICON")
    set(QELT5_ICON_LINE "1 ICON \"${QELT5_ICON}\"")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/app.manifest.in ${QELT5_MANIFEST_FILE} @ONLY)
  set(rc ${CMAKE_BINARY_DIR}/resources/${program}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  if(ARGN STREQUAL "ICON")
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${QELT5_ICON};${QELT5_MANIFEST_FILE}")
  else()
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${QELT5_MANIFEST_FILE}")
  endif()
  target_sources(${target} PRIVATE ${rc})
endfunction()

# qelt5_windows_split_debug(TARGET): the program ships without its debugging information, which
# stays beside it in TARGET.exe.debug (gdb finds it there through the program's debug link).
function(qelt5_windows_split_debug target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
