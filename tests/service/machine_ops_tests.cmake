# Machine operations and the last-seal record against a simulated HID
# machine behind the umockdev testbed testbeds/hid_rig.umockdev, with the
# fake back-end: run under umockdev-wrapper, skipped (77) without it. Each
# program writes "vqx.ini", the record files and the "Image" folder beside
# itself.

# The rig, built once for these programs and the workflow programs.
add_library(kelo_machine_ops_rig STATIC ${CMAKE_CURRENT_LIST_DIR}/machine_ops_rig.cpp)
target_include_directories(kelo_machine_ops_rig PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kelo_machine_ops_rig PUBLIC kelo_service_core kelo_dev_link kelo_hid_standin kelo_machine_sim
  kelo_usb_testbed kelo_camera_test_source kelo_fake_backend kelo_operator_helper kelo_test_support)
# A program on the rig names these first, in this order: the HID stand-in
# must follow the link library that calls it and come ahead of hidapi, or
# the linker drops it and the service's HID traffic misses the simulator.
set(kelo_rig_link_order kelo_service_core kelo_dev_link kelo_hid_standin)

foreach(name machine_operations last_seal_record)
  add_executable(${name}_test ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
  target_link_libraries(${name}_test PRIVATE kelo_machine_ops_rig ${kelo_rig_link_order})
  kelo_umockdev_test(${name}_test TEST_PREFIX "machine_ops."
    PROPERTIES TIMEOUT 180 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()
