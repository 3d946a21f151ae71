# SPDX-License-Identifier: BSD-2-Clause
# The programs' options, their output formats, the TUN interface and the DVB
# handles on the emulated adapter (tests/options.test.cc,
# tests/formats.test.cc, tests/tun.test.cc, tests/dvbhandles.test.cc). Included by
# tests/CMakeLists.txt once the end-to-end tests are set up.
if(TARGET dvbemu)
  velk_add_test_program(options_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/options.test.cc ${CMAKE_CURRENT_LIST_DIR}/formats.test.cc
            ${CMAKE_CURRENT_LIST_DIR}/tun.test.cc ${CMAKE_CURRENT_LIST_DIR}/dvbhandles.test.cc
            ${CMAKE_CURRENT_LIST_DIR}/Streams.cc
    DEFINITIONS ${e2e_defs} VELK_VERSION="${PROJECT_VERSION}"
                FORMATS_CHECK="${CMAKE_CURRENT_LIST_DIR}/formats_check.py"
    LIBS velk dvbemu_testsupport
    DEPENDS dvbemu sectionsniffer dvrsniffer
    TIMEOUT 180)
endif()
