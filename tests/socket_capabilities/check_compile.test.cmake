# Compiles SOURCE with CXX, the include directories INCLUDES and, when CASE
# is set, -DVELK_FORBIDDEN=CASE. Without CASE the compile must succeed; with
# it, it must fail with an error that matches EXPECT, so that the test fails
# when the snippet breaks for any other reason.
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
    message(FATAL_ERROR "the offered operations do not compile:\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "case ${CASE} compiled, but its operation must not exist")
elseif(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "case ${CASE} failed for another reason than \"${EXPECT}\":\n${output}")
else()
  message(STATUS "case ${CASE} refused as expected")
endif()
