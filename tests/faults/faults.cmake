# Faulty streams through both programs on the emulated adapter, with the
# books of every run kept (tests/faults/faults.test.cc). Included by
# tests/CMakeLists.txt once the end-to-end tests are set up.
if(TARGET sectionsniffer AND TARGET dvrsniffer)
  add_executable(faults_test ${CMAKE_CURRENT_LIST_DIR}/faults.test.cc
                 ${CMAKE_CURRENT_SOURCE_DIR}/Streams.cc)
  target_compile_definitions(faults_test PRIVATE ${e2e_defs})
  target_link_libraries(faults_test PRIVATE dvbemu_testsupport GTest::gtest GTest::gtest_main
                        velk_warnings)
  add_dependencies(faults_test dvbemu sectionsniffer dvrsniffer)
  gtest_discover_tests(faults_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180)
endif()
