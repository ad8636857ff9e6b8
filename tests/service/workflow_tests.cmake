# The sealing and maintenance workflows end to end: the seal service on the
# simulated HID machine behind testbeds/hid_rig.umockdev, the fake back-end,
# file-fed cameras, the real hub and windows with the offscreen operator.
# Run under umockdev-wrapper, skipped (77) without it. Each program writes
# "vqx.ini", the record files and the "Image" folder beside itself.
add_library(kelo_workflow_rig STATIC ${CMAKE_CURRENT_LIST_DIR}/workflow_rig.cpp)
target_link_libraries(kelo_workflow_rig PUBLIC kelo_machine_ops_rig)

foreach(name sealing_workflow maintenance_workflow fault_workflow power_cut_workflow window_road_workflow)
  add_executable(${name}_test ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
  target_link_libraries(${name}_test PRIVATE kelo_workflow_rig kelo_machine_ops_rig ${kelo_rig_link_order})
  kelo_umockdev_test(${name}_test TEST_PREFIX "workflow."
    PROPERTIES TIMEOUT 240 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()
