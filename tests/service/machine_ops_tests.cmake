# Machine operations and the last-seal record against a simulated HID
# machine behind the umockdev testbed testbeds/hid_rig.umockdev, with the
# fake back-end: run under umockdev-wrapper, skipped (77) without it. Both
# programs write "vqx.ini", the record files and the "Image" folder beside
# themselves: they live in a folder of their own and take turns.
set(machine_ops_bin ${CMAKE_CURRENT_BINARY_DIR}/machine_ops_bin)

foreach(name machine_operations last_seal_record)
  add_executable(${name}_test
    ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/machine_ops_rig.cpp)
  # The HID stand-in comes ahead of hidapi, right after the link library
  # that calls it, so the service's HID traffic reaches the simulator.
  target_link_libraries(${name}_test PRIVATE kelo_service_core kelo_dev_link kelo_hid_standin kelo_machine_sim
    kelo_usb_testbed kelo_camera_test_source kelo_fake_backend kelo_operator_helper kelo_test_support)
  set_target_properties(${name}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${machine_ops_bin})
  kelo_umockdev_test(${name}_test TEST_PREFIX "machine_ops."
    PROPERTIES TIMEOUT 180 RESOURCE_LOCK machine_ops_bin
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()
