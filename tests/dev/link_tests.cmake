# tests of the machine link and protocol, against the machine simulator on a
# pseudo-terminal and through the HID stand-in.
add_executable(dev_link_test
  machine_rig.cpp
  frame_test.cpp
  link_resync_test.cpp
  machine_commands_test.cpp
  protocol_session_test.cpp
  seal_dev_test.cpp
  session_states_test.cpp
)
# The HID stand-in comes right after the link library and ahead of hidapi,
# so the link's HID calls bind to it and HID traffic reaches the simulator.
target_link_libraries(dev_link_test PRIVATE kelo_dev_link kelo_hid_standin kelo_machine_sim kelo_test_support)
kelo_discover_tests(dev_link_test TEST_PREFIX "dev_link." PROPERTIES TIMEOUT 60)
