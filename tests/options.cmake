# The programs' options and the DVB handles on the emulated adapter
# (tests/options.test.cc, tests/dvbhandles.test.cc). Included by
# tests/CMakeLists.txt once the end-to-end tests are set up.
if(TARGET sectionsniffer AND TARGET dvrsniffer)
  add_executable(options_test ${CMAKE_CURRENT_LIST_DIR}/options.test.cc
                 ${CMAKE_CURRENT_LIST_DIR}/dvbhandles.test.cc ${CMAKE_CURRENT_LIST_DIR}/Streams.cc)
  target_compile_definitions(options_test PRIVATE ${e2e_defs})
  target_link_libraries(options_test PRIVATE velk dvbemu_testsupport GTest::gtest GTest::gtest_main
                        velk_warnings)
  add_dependencies(options_test dvbemu sectionsniffer dvrsniffer)
  gtest_discover_tests(options_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180)
endif()
