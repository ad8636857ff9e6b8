# The service's records, machine parameter areas and text helpers.
add_library(kelo_service_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/machine_param.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_codec.cpp
)
target_link_libraries(kelo_service_model PUBLIC kelo_app)
# The position conversion must round exactly as the machine's tables expect.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/machine_param.cpp PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
