# defines kelo_dev_camera (STATIC, links kelo_app)
# USB discovery (sysfs, libusb, Video4Linux queries), cameras with their
# recording thread, and the camera proxy of the camera-settings dialog.
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs videoio)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)

add_library(kelo_dev_camera STATIC
  ${CMAKE_CURRENT_LIST_DIR}/usb_sysfs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_inventory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_capture_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/camera.cpp
  ${CMAKE_CURRENT_LIST_DIR}/camera_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_keeper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/camera_proxy.cpp
)
target_include_directories(kelo_dev_camera PUBLIC ${CMAKE_SOURCE_DIR} ${OpenCV_INCLUDE_DIRS})
target_link_libraries(kelo_dev_camera
  PUBLIC kelo_app opencv_core opencv_imgproc opencv_imgcodecs opencv_videoio
  PRIVATE PkgConfig::LIBUSB)
