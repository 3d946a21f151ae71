add_test(NAME dvrsniffer.no_device
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/dvrsniffer_nodevice.sh $<TARGET_FILE:dvrsniffer>)
set_tests_properties(dvrsniffer.no_device PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
