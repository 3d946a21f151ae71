# SPDX-License-Identifier: BSD-2-Clause
# Compiles SOURCE with CXX, the include directories INCLUDES and, when CASE
# is set, -DVELK_FORBIDDEN=CASE. Without CASE the compile must succeed; with
# it, it must fail with an error that matches EXPECT, so that the test fails
# when the snippet breaks for any other reason; with ERRORS set, with that
# many errors exactly.
set(args -std=c++17 -fsyntax-only -Wall -Wextra -Werror)
foreach(dir ${INCLUDES})
  list(APPEND args -I${dir})
endforeach()
if(DEFINED CASE)
  list(APPEND args -DVELK_FORBIDDEN=${CASE})
endif()
execute_process(COMMAND ${CXX} ${args} ${SOURCE}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT DEFINED CASE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SOURCE} does not compile:\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "case ${CASE} compiled, but must not")
elseif(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "case ${CASE} failed for another reason than \"${EXPECT}\":\n${output}")
else()
  string(REGEX MATCHALL "error:" errors "${output}")
  list(LENGTH errors count)
  if(DEFINED ERRORS AND NOT count EQUAL ERRORS)
    message(FATAL_ERROR "case ${CASE} gave ${count} errors, not ${ERRORS}:\n${output}")
  endif()
  message(STATUS "case ${CASE} refused as expected")
endif()
