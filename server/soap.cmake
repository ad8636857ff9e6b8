# kelo_web_service: the SOAP web service. soapcpp2 generates its
# (de)serialisers, dispatch, client stubs and WSDL from soap/seal_web_service.h
# at build time; the WSDL goes beside the executable, where the service reads
# it for "/sealwebservice?wsdl".
pkg_check_modules(GSOAPXX REQUIRED IMPORTED_TARGET gsoap++)
find_program(KELO_SOAPCPP2 soapcpp2 REQUIRED)
find_path(KELO_CONCURRENTQUEUE_DIR concurrentqueue/blockingconcurrentqueue.h REQUIRED)

set(kelo_soap_interface ${CMAKE_CURRENT_LIST_DIR}/soap/seal_web_service.h)
set(kelo_soap_gen_dir ${CMAKE_CURRENT_BINARY_DIR}/soap_gen)
set(kelo_soap_wsdl ${kelo_soap_gen_dir}/SealWebService.wsdl)
set(kelo_soap_generated
  ${kelo_soap_gen_dir}/soapStub.h
  ${kelo_soap_gen_dir}/soapH.h
  ${kelo_soap_gen_dir}/soapC.cpp
  ${kelo_soap_gen_dir}/soapServer.cpp
  ${kelo_soap_gen_dir}/soapClient.cpp
  ${kelo_soap_gen_dir}/SealWebService.nsmap
  ${kelo_soap_wsdl}
)
# -1 SOAP 1.1 only, -x no sample messages, -L no stand-alone client/server
# libraries.
add_custom_command(
  OUTPUT ${kelo_soap_generated}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kelo_soap_gen_dir}
  COMMAND ${KELO_SOAPCPP2} -1 -x -L -d ${kelo_soap_gen_dir} ${kelo_soap_interface}
  DEPENDS ${kelo_soap_interface}
  COMMENT "Generating the SOAP web service code"
  VERBATIM
)
set_source_files_properties(
  ${kelo_soap_gen_dir}/soapC.cpp ${kelo_soap_gen_dir}/soapServer.cpp ${kelo_soap_gen_dir}/soapClient.cpp
  PROPERTIES COMPILE_OPTIONS "-w"
)

add_custom_command(
  OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/SealWebService.wsdl
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${kelo_soap_wsdl} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/SealWebService.wsdl
  DEPENDS ${kelo_soap_wsdl}
  COMMENT "Placing SealWebService.wsdl beside the executable"
  VERBATIM
)
add_custom_target(kelo_web_service_wsdl ALL DEPENDS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/SealWebService.wsdl)

add_library(kelo_web_service STATIC
  ${CMAKE_CURRENT_LIST_DIR}/web_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_service.h
  ${kelo_soap_gen_dir}/soapC.cpp
  ${kelo_soap_gen_dir}/soapServer.cpp
)
add_dependencies(kelo_web_service kelo_web_service_wsdl)
target_include_directories(kelo_web_service PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. ${kelo_soap_gen_dir})
target_include_directories(kelo_web_service SYSTEM PUBLIC ${KELO_CONCURRENTQUEUE_DIR})
target_link_libraries(kelo_web_service PUBLIC kelo_app kelo_server kelo_service_core PkgConfig::GSOAPXX Threads::Threads)

# The client stubs of the same interface, for the tests: they share the
# service's (de)serialisers and namespace table.
add_library(kelo_web_service_client STATIC EXCLUDE_FROM_ALL ${kelo_soap_gen_dir}/soapClient.cpp)
target_link_libraries(kelo_web_service_client PUBLIC kelo_web_service)
