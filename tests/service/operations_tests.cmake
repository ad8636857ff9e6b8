# tests of the back-end operations of the seal service, against the fake
# back-end on loopback. The program reads "vqx.ini" beside itself: it lives
# in a folder of its own, and its tests take turns.
add_executable(service_operations_test
  ${CMAKE_CURRENT_LIST_DIR}/backend_operations_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/temp_dir.cpp
)
target_link_libraries(service_operations_test PRIVATE
  kelo_service_core kelo_fake_backend kelo_operator_helper kelo_test_support)
set_target_properties(service_operations_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/operations_bin)
kelo_discover_tests(service_operations_test TEST_PREFIX "service_operations."
  PROPERTIES TIMEOUT 300 RESOURCE_LOCK service_operations_bin ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The operations that send what the machine says, against a simulated serial
# machine behind a umockdev testbed: run under umockdev-wrapper, skipped (77)
# without it. Same folder, so its tests take the same turns.
add_executable(service_operations_machine_test
  ${CMAKE_CURRENT_LIST_DIR}/backend_operations_machine_test.cpp
)
target_link_libraries(service_operations_machine_test PRIVATE kelo_service_core kelo_machine_sim kelo_usb_testbed
  kelo_fake_backend kelo_operator_helper kelo_test_support)
set_target_properties(service_operations_machine_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/operations_bin)
kelo_umockdev_test(service_operations_machine_test TEST_PREFIX "service_operations."
  PROPERTIES TIMEOUT 300 RESOURCE_LOCK service_operations_bin
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)
