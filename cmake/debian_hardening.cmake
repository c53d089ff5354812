# Debian's hardening flags, as dpkg-buildflags gives them with every hardening feature on
# (fortify, stack protector, format checks, relro, bindnow; PIE is the compiler's default), for
# every program of a Linux build. The package is made from whichever tree was built, so each
# tree carries them, not only the one scripts/package makes. Optimisation, debug information and
# path mapping stay with the build type.
find_program(QELT5_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QELT5_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: the programs are built without Debian's hardening")
  return()
endif()

function(qelt5_debian_flags variable out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${QELT5_DPKG_BUILDFLAGS} --get ${variable}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

qelt5_debian_flags(CPPFLAGS preprocessor)
qelt5_debian_flags(CXXFLAGS compiler)
qelt5_debian_flags(LDFLAGS linker)
# _FORTIFY_SOURCE needs the optimiser: a Debug build would only warn about it on every file.
set(fortify ${preprocessor})
list(FILTER fortify INCLUDE REGEX "^-D_FORTIFY_SOURCE")
list(FILTER preprocessor EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
add_compile_options(${preprocessor} ${compiler} "$<$<NOT:$<CONFIG:Debug>>:${fortify}>")
add_link_options(${linker})
list(JOIN preprocessor " " shown_preprocessor)
list(JOIN compiler " " shown_compiler)
list(JOIN linker " " shown_linker)
message(STATUS "Debian hardening: ${shown_preprocessor} ${fortify} ${shown_compiler} ${shown_linker}")
