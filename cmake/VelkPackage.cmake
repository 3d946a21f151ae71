# `cpack -G DEB` in a build folder packs what `cmake --install` installs into
# one Debian package: the library, its headers and CMake and pkg-config
# files, the programs, the emulated adapter and the stream tool, the manual
# pages and the guides, under /usr.

set(CPACK_PACKAGE_NAME velk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "event-driven network and packet processing framework, with DVB sniffers")
set(CPACK_PACKAGE_DESCRIPTION
  "velk is a C++17 framework for event-driven network and packet processing on
Linux: an epoll scheduler with timers, reference-counted file and socket
handles, a packet chain with typed header parsers, and access to the Linux DVB
demultiplexer. sectionsniffer and dvrsniffer print the MPE datagram sections
and transport-stream packets a DVB receiver delivers; dvbemu runs them on an
emulated adapter that replays a recorded stream, and tsgen writes such
streams.")
set(CPACK_PACKAGE_CONTACT "velk maintainers" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The programs' libraries are worked out from the binaries; a consumer of
# the headers and the library needs Boost's headers and libiberty besides,
# and the stream tool Python.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libboost-dev (>= ${VELK_BOOST_MIN}), libiberty-dev, python3")
# The emulated adapter mounts its devices with fusermount3.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fuse3")
if(BUILD_SHARED_LIBS)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()

include(CPack)
