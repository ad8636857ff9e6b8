# Tests of the SOAP web service, each on a free port of its own.
add_executable(web_service_test ${CMAKE_CURRENT_LIST_DIR}/web_service_test.cpp)
target_link_libraries(web_service_test PRIVATE
  kelo_web_service_client kelo_server_test_support kelo_fakes Qt5::Core)
kelo_discover_tests(web_service_test PROPERTIES
  TIMEOUT 180
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)
