# tests of the back-end transport, against the fake back-end on loopback
add_executable(service_backend_test
  backend_secret_mask_test.cpp
  backend_transfer_test.cpp
  backend_url_test.cpp
  temp_dir.cpp
)
target_link_libraries(service_backend_test PRIVATE kelo_service_backend kelo_fake_backend kelo_test_support)
kelo_discover_tests(service_backend_test PROPERTIES TIMEOUT 120)
