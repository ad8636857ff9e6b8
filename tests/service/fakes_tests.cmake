# The start rule, the sealing process's endings and the position jobs on
# the fakes of what
# they are handed (tests/support/fakes_README.md): no machine, no GUI, no
# Qt. Each program writes its record file beside itself.
foreach(name start_rule seal_process_endings position_job)
  add_executable(${name}_test ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp)
  target_link_libraries(${name}_test PRIVATE kelo_fakes kelo_test_support)
  kelo_discover_tests(${name}_test TEST_PREFIX "service_process." PROPERTIES TIMEOUT 60)
endforeach()
