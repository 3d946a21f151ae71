# A handle offers an operation only when its policy axis does: the offered
# operations of the DVB handles compile, each missing one does not.
set(capability_source ${CMAKE_CURRENT_SOURCE_DIR}/socket_capabilities/dvb_handles.cc)
set(capability_check ${CMAKE_CURRENT_SOURCE_DIR}/socket_capabilities/check_compile.cmake)
set(capability_includes
  "${PROJECT_SOURCE_DIR}$<SEMICOLON>$<JOIN:$<TARGET_PROPERTY:Boost::headers,INTERFACE_INCLUDE_DIRECTORIES>,$<SEMICOLON>>")

# case number, name, expected error
set(capability_cases
  "1|write|no matching function for call to [^\n]*::write\\("
  "2|writeto|no matching function for call to [^\n]*::writeto\\("
  "3|readfrom|no matching function for call to [^\n]*::readfrom\\("
  "4|readfrom_buffer|no matching function for call to [^\n]*::readfrom\\("
  "5|connect|no matching function for call to [^\n]*::connect\\("
  "6|bind|no matching function for call to [^\n]*::bind\\("
  "7|peer|no matching function for call to [^\n]*::peer\\("
  "8|local|no matching function for call to [^\n]*::local\\("
  "9|pes_section_filter|has no member named [^ ]*setSectionFilter"
  "10|dvr_filter|has no member named [^ ]*setPESFilter")

add_test(NAME socket_capabilities.offered
  COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DSOURCE=${capability_source}
          "-DINCLUDES=${capability_includes}" -P ${capability_check})
foreach(c ${capability_cases})
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 number)
  list(GET fields 1 name)
  list(GET fields 2 expect)
  add_test(NAME socket_capabilities.refused.${name}
    COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DSOURCE=${capability_source}
            "-DINCLUDES=${capability_includes}" -DCASE=${number} "-DEXPECT=${expect}"
            -P ${capability_check})
endforeach()
