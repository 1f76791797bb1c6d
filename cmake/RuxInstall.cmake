# Where an installed suite keeps its parts, and the two functions every folder
# calls to put its deliverables there:
#
#   rux_install_library(TARGET)            a library loaded by name or linked by the suite
#   rux_install_program(TARGET [MANUAL])   a program in bin/; MANUAL also makes its
#                                          manual page from its own --help texts
#
# The suite's libraries live in a private folder (lib/korvella): they carry no
# version in their names and some stand in for outside libraries, so they stay
# out of the system's library path. Programs find them there through the run
# path (linked libraries) and the library loader (libraries bound by name).
include(GNUInstallDirs)

set(RUX_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/korvella)
set(RUX_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/korvella)

# Folders as seen from an installed program or library, whatever the prefix.
function(rux_relative_dir out from to)
  file(RELATIVE_PATH rel /prefix/${from} /prefix/${to})
  set(${out} ${rel} PARENT_SCOPE)
endfunction()
rux_relative_dir(RUX_BIN_TO_LIB ${CMAKE_INSTALL_BINDIR} ${RUX_INSTALL_LIBDIR})
rux_relative_dir(RUX_BIN_TO_DATA ${CMAKE_INSTALL_BINDIR} ${RUX_INSTALL_DATADIR})
rux_relative_dir(RUX_LIB_TO_DATA ${RUX_INSTALL_LIBDIR} ${RUX_INSTALL_DATADIR})

# The version and the layout, compiled into every deliverable from this one place.
set(RUX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/RuxBuildInfo.h.in ${RUX_GENERATED_DIR}/RuxBuildInfo.h @ONLY)
add_library(ruxbuildinfo INTERFACE)
target_include_directories(ruxbuildinfo INTERFACE ${RUX_GENERATED_DIR})

function(rux_install_library target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION ${RUX_INSTALL_LIBDIR} COMPONENT runtime)
endfunction()

# Manual pages, made by ruxmanpage from the texts the installed program prints.
set_property(GLOBAL PROPERTY RUX_MANUAL_PROGRAMS "")

function(rux_install_program target)
  cmake_parse_arguments(P "MANUAL" "" "" ${ARGN})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${RUX_BIN_TO_LIB}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  if(P_MANUAL)
    set_property(GLOBAL APPEND PROPERTY RUX_MANUAL_PROGRAMS ${target})
  endif()
endfunction()
