# The check is the same for both sniffers: no output, one error line, status 1.
add_test(NAME sectionsniffer.no_device
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/dvrsniffer_nodevice.sh $<TARGET_FILE:sectionsniffer>)
set_tests_properties(sectionsniffer.no_device PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
