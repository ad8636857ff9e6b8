# tests of the back-end operations of the seal service, against the fake
# back-end on loopback. The program reads "vqx.ini" beside itself.
add_executable(service_operations_test
  ${CMAKE_CURRENT_LIST_DIR}/backend_operations_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/temp_dir.cpp
)
target_link_libraries(service_operations_test PRIVATE
  kelo_service_core kelo_fake_backend kelo_fakes kelo_test_support)
kelo_discover_tests(service_operations_test TEST_PREFIX "service_operations."
  PROPERTIES TIMEOUT 300 ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The operations that send what the machine says, against a simulated serial
# machine behind a umockdev testbed: run under umockdev-wrapper, skipped (77)
# without it.
add_executable(service_operations_machine_test
  ${CMAKE_CURRENT_LIST_DIR}/backend_operations_machine_test.cpp
)
target_link_libraries(service_operations_machine_test PRIVATE kelo_service_core kelo_machine_sim kelo_usb_testbed
  kelo_fake_backend kelo_fakes kelo_test_support)
kelo_umockdev_test(service_operations_machine_test TEST_PREFIX "service_operations."
  PROPERTIES TIMEOUT 300
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)
