# tests of the seal service core. Each program reads "vqx.ini" and "cfg.json"
# beside itself and writes the "Image" folder there.
set(service_core_env QT_QPA_PLATFORM=offscreen)

# The service object without a machine.
add_executable(service_state_test ${CMAKE_CURRENT_LIST_DIR}/service_state_test.cpp)
target_link_libraries(service_state_test PRIVATE kelo_service_core kelo_fakes kelo_test_support)
kelo_discover_tests(service_state_test TEST_PREFIX "service_core."
  PROPERTIES TIMEOUT 120 ENVIRONMENT "${service_core_env}")

# The machine profile read from a real settings file.
add_executable(service_profile_test ${CMAKE_CURRENT_LIST_DIR}/machine_profile_test.cpp ${CMAKE_CURRENT_LIST_DIR}/temp_dir.cpp)
target_link_libraries(service_profile_test PRIVATE kelo_service_core kelo_test_support)
kelo_discover_tests(service_profile_test TEST_PREFIX "service_core.")

# Opening, parameters and cameras against simulated machines behind umockdev
# testbeds (see testbeds/README.md): run under umockdev-wrapper, skipped (77)
# without it. The HID stand-in comes ahead of hidapi, so the service's HID
# traffic reaches the simulator (right after the link library that calls it).
add_executable(service_machine_test ${CMAKE_CURRENT_LIST_DIR}/machine_opening_test.cpp)
target_link_libraries(service_machine_test PRIVATE kelo_service_core kelo_dev_link kelo_hid_standin kelo_machine_sim
  kelo_usb_testbed kelo_camera_test_source kelo_fakes kelo_test_support)
kelo_umockdev_test(service_machine_test TEST_PREFIX "service_core."
  PROPERTIES TIMEOUT 120
  ENVIRONMENT "${service_core_env}")
