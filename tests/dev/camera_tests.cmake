# tests of USB discovery and the cameras
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)

# Cameras fed from generated image sequences; usable by any camera user's tests.
add_library(kelo_camera_test_source STATIC ${CMAKE_CURRENT_LIST_DIR}/camera_source.cpp)
target_include_directories(kelo_camera_test_source PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kelo_camera_test_source PUBLIC kelo_dev_camera)

# Cameras and the capture-node decision; no devices needed.
add_executable(camera_test
  ${CMAKE_CURRENT_LIST_DIR}/camera_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_capture_node_test.cpp
)
target_link_libraries(camera_test PRIVATE kelo_camera_test_source kelo_test_support)
kelo_discover_tests(camera_test PROPERTIES TIMEOUT 120)

# umockdev testbeds with answering camera nodes; usable by any test that
# runs under umockdev-wrapper.
add_library(kelo_usb_testbed STATIC ${CMAKE_CURRENT_LIST_DIR}/usb_testbed.cpp)
target_include_directories(kelo_usb_testbed PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kelo_usb_testbed PUBLIC PkgConfig::UMOCKDEV kelo_test_support GTest::gtest)
target_compile_definitions(kelo_usb_testbed PRIVATE
  KELO_TESTBED_DIR="${CMAKE_CURRENT_LIST_DIR}/testbeds")

# Discovery and the camera proxy on umockdev testbeds: run under
# umockdev-wrapper, skipped (77) without it.
add_executable(usb_discovery_test ${CMAKE_CURRENT_LIST_DIR}/usb_discovery_test.cpp)
target_link_libraries(usb_discovery_test PRIVATE kelo_camera_test_source kelo_usb_testbed
  kelo_test_support)
kelo_umockdev_test(usb_discovery_test PROPERTIES TIMEOUT 120)
