# The sealing and maintenance workflows end to end: the seal service on the
# simulated HID machine behind testbeds/hid_rig.umockdev, the fake back-end,
# file-fed cameras, the real hub and windows with the offscreen operator.
# Run under umockdev-wrapper, skipped (77) without it. The programs write
# "vqx.ini", the record files and the "Image" folder beside themselves: they
# live in a folder of their own and take turns.
set(workflow_bin ${CMAKE_CURRENT_BINARY_DIR}/workflow_bin)

foreach(name sealing_workflow maintenance_workflow fault_workflow)
  add_executable(${name}_test
    ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workflow_rig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/machine_ops_rig.cpp)
  # The HID stand-in right after the link library that calls it.
  target_link_libraries(${name}_test PRIVATE kelo_service_core kelo_dev_link kelo_hid_standin kelo_machine_sim
    kelo_usb_testbed kelo_camera_test_source kelo_fake_backend kelo_operator_helper kelo_test_support)
  set_target_properties(${name}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${workflow_bin})
  kelo_umockdev_test(${name}_test TEST_PREFIX "workflow."
    PROPERTIES TIMEOUT 240 RESOURCE_LOCK workflow_bin
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()
