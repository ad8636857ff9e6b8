# The machine link: byte links over HID and serial, command frames, the
# protocol session and its command set.

# The cipher alone, shared with the machine simulator.
add_library(kelo_dev_cipher STATIC tea.cpp)
target_include_directories(kelo_dev_cipher PUBLIC ${CMAKE_SOURCE_DIR})

pkg_check_modules(KELO_HIDAPI REQUIRED IMPORTED_TARGET hidapi-libusb)

add_library(kelo_dev_link STATIC
  frame.cpp
  machine_commands.cpp
  protocol_session.cpp
  seal_hid_dev.cpp
  seal_serial_port_dev.cpp
  serial_port.cpp
  usb_hid.cpp
)
target_link_libraries(kelo_dev_link PUBLIC kelo_app kelo_dev_cipher PRIVATE PkgConfig::KELO_HIDAPI)
