# SPDX-License-Identifier: BSD-2-Clause
# How tests are registered, all of them, in every folder:
#
#   velk_add_test_program(name SOURCES file... [LIBS lib...] [DEFINITIONS def...]
#                         [DEPENDS target...] [TIMEOUT seconds])
#       a GoogleTest program; each of its tests becomes a CTest test.
#   velk_add_command_test(name COMMAND arg... [FILES file...]
#                         [SKIP_RETURN_CODE code] [TIMEOUT seconds])
#       one CTest test running a command; FILES names the test files it runs.
#
# Both remember the test files they were given. velk_check_test_registration()
# then fails the configuration when a test file of the tree (Name.test.cc,
# Name.test.sh, Name.test.cmake) belongs to no test, so that a new file cannot
# be left out silently.

function(_velk_note_test_files)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY VELK_REGISTERED_TEST_FILES ${abs})
  endforeach()
endfunction()

# Checks the arguments a registering function parsed into arg_*: a misspelt
# keyword would otherwise be taken as one more source or command word.
macro(_velk_check_test_args required default_timeout)
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_${required})
    message(FATAL_ERROR "test ${name}: ${required} missing or "
                        "unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${default_timeout})
  endif()
endmacro()

function(velk_add_test_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "SOURCES;LIBS;DEFINITIONS;DEPENDS")
  _velk_check_test_args(SOURCES 120)
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gtest_main velk_warnings)
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${arg_TIMEOUT})
  _velk_note_test_files(${arg_SOURCES})
endfunction()

function(velk_add_command_test name)
  # PARSE_ARGV keeps the command's backslashes and semicolons as given.
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;SKIP_RETURN_CODE" "COMMAND;FILES")
  _velk_check_test_args(COMMAND 60)
  add_test(NAME ${name} COMMAND ${arg_COMMAND})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  if(DEFINED arg_SKIP_RETURN_CODE)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${arg_SKIP_RETURN_CODE})
  endif()
  _velk_note_test_files(${arg_FILES})
endfunction()

# Only a configuration that builds every test can tell a forgotten file from
# one whose part is switched off.
function(velk_check_test_registration)
  file(GLOB tops RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/*)
  set(found)
  foreach(top ${tops})
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${top} AND NOT top MATCHES "^(\\.|build)")
      file(GLOB_RECURSE files CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/${top}/*.test.cc
        ${PROJECT_SOURCE_DIR}/${top}/*.test.sh
        ${PROJECT_SOURCE_DIR}/${top}/*.test.cmake)
      list(APPEND found ${files})
    endif()
  endforeach()
  get_property(registered GLOBAL PROPERTY VELK_REGISTERED_TEST_FILES)
  set(left_out)
  foreach(f ${found})
    string(FIND "${f}" "${CMAKE_BINARY_DIR}/" in_build)
    if(NOT f IN_LIST registered AND NOT in_build EQUAL 0)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
      list(APPEND left_out ${rel})
    endif()
  endforeach()
  if(left_out)
    list(JOIN left_out "\n  " text)
    message(FATAL_ERROR "test files that belong to no test (register them with "
                        "velk_add_test_program or velk_add_command_test):\n  ${text}")
  endif()
endfunction()
