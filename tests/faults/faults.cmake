# SPDX-License-Identifier: BSD-2-Clause
# Faulty streams through both programs on the emulated adapter, with the
# books of every run kept (tests/faults/faults.test.cc). Included by
# tests/CMakeLists.txt once the end-to-end tests are set up.
velk_add_test_program(faults_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/faults.test.cc ${CMAKE_CURRENT_SOURCE_DIR}/Streams.cc
  DEFINITIONS ${e2e_defs}
  LIBS dvbemu_testsupport
  DEPENDS dvbemu sectionsniffer dvrsniffer
  TIMEOUT 180)
