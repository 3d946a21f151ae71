# SPDX-License-Identifier: BSD-2-Clause
# Installation of velk: the library, its public headers, the programs, the
# manual pages and the guides, a CMake package (find_package(velk) gives
# velk::velk) and a pkg-config file (velk.pc). The Debian packages
# (debian/) are made from this installation.
#
# Included at the end of the top-level CMakeLists.txt, after every target is
# defined.

include(CMakePackageConfigHelpers)

set(VELK_BOOST_MIN 1.74)

set(VELK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velk)

# The headers need C++17; a consumer's build is raised to it, whatever
# standard it asks for itself.
target_compile_features(velk INTERFACE cxx_std_17)

install(TARGETS velk EXPORT velkTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Public headers with the inline and template files they include, under
# include/velk in the folders they are included from ("Packets/Packet.hh"),
# so that velk's Utils/ and Socket/ do not sit beside other libraries'
# headers. Internal headers stay behind: the .ih files, the tests' helpers,
# and the headers only velk's own sources include.
set(VELK_INTERNAL_HEADERS
  Packets/MPEG_DVBBundle/HeaderDump.hh
  Packets/MPEG_DVBBundle/TableDump.hh)
set(VELK_HEADER_ROOTS)
foreach(dir ${VELK_DIRS})
  string(REGEX REPLACE "/.*" "" top ${dir})
  list(APPEND VELK_HEADER_ROOTS ${PROJECT_SOURCE_DIR}/${top})
endforeach()
list(REMOVE_DUPLICATES VELK_HEADER_ROOTS)
set(_velk_internal_patterns)
foreach(h ${VELK_INTERNAL_HEADERS})
  string(REPLACE "." "\\." h_regex ${h})
  list(APPEND _velk_internal_patterns REGEX "/${h_regex}$" EXCLUDE)
endforeach()
install(DIRECTORY ${VELK_HEADER_ROOTS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velk
  FILES_MATCHING
    PATTERN "*.hh" PATTERN "*.cci" PATTERN "*.ct" PATTERN "*.cti"
    PATTERN "*.test.*" EXCLUDE
    ${_velk_internal_patterns})

# velk_warnings (-Werror) is for velk's own targets only. It is linked
# privately, but a static library passes even private dependencies on to its
# link interface; consumers must not receive it.
get_target_property(_velk_iface velk INTERFACE_LINK_LIBRARIES)
if(_velk_iface MATCHES "velk_warnings" AND NOT _velk_iface MATCHES "BUILD_INTERFACE:velk_warnings")
  message(FATAL_ERROR
    "velk must link velk_warnings as $<BUILD_INTERFACE:velk_warnings>, "
    "or the installed package would pass -Werror to its consumers")
endif()

install(EXPORT velkTargets
  NAMESPACE velk::
  FILE velkTargets.cmake
  DESTINATION ${VELK_CMAKE_DIR})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/velkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velkConfig.cmake
  INSTALL_DESTINATION ${VELK_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/velkConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/velkConfig.cmake
  ${PROJECT_BINARY_DIR}/velkConfigVersion.cmake
  DESTINATION ${VELK_CMAKE_DIR})

# The pkg-config file finds its prefix from its own place, so the installed
# tree can be moved (and `cmake --install --prefix` works without
# reconfiguring).
set(VELK_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VELK_PC_TO_PREFIX
  /prefix/${VELK_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" VELK_PC_TO_PREFIX "${VELK_PC_TO_PREFIX}")
if(BUILD_SHARED_LIBS)
  set(VELK_PC_KIND "shared library")
else()
  set(VELK_PC_KIND "static library")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/velk.pc.in ${PROJECT_BINARY_DIR}/velk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/velk.pc DESTINATION ${VELK_PC_DIR})

# Manual pages of the programs and of the emulated adapter.
file(GLOB VELK_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
if(VELK_MAN_PAGES)
  install(FILES ${VELK_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The guides, with the example code they quote and what builds it against
# the installation; the sniffers' hex dump, which the section example
# prints with, goes beside it, in the folder it is included from.
if(EXISTS ${PROJECT_SOURCE_DIR}/docs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
    DESTINATION ${CMAKE_INSTALL_DOCDIR}
    FILES_MATCHING PATTERN "*.md" PATTERN "*.cc" PATTERN "*.hh" PATTERN "*.expected"
      REGEX "/examples/CMakeLists\\.txt$")
  # The sniffers' headers the hex dump includes, followed from its own
  # #include lines.
  set(_velk_example_headers Examples/DVBdec/HexDump.hh)
  set(_velk_todo ${_velk_example_headers})
  while(_velk_todo)
    list(POP_FRONT _velk_todo _velk_h)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${_velk_h})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${_velk_h} _velk_includes REGEX "^#include \"Examples/")
    foreach(_velk_line ${_velk_includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" _velk_inc "${_velk_line}")
      if(NOT _velk_inc IN_LIST _velk_example_headers)
        list(APPEND _velk_example_headers ${_velk_inc})
        list(APPEND _velk_todo ${_velk_inc})
      endif()
    endforeach()
  endwhile()
  foreach(_velk_h ${_velk_example_headers})
    get_filename_component(_velk_d ${_velk_h} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${_velk_h} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/${_velk_d})
  endforeach()
endif()
