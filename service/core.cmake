# kelo_service_process: the sealing process, the position jobs and the
# task's life with the last-seal record's text. They work only through the interfaces they are
# handed, so they build, and are tested on fakes, without the rest.
find_package(OpenCV REQUIRED COMPONENTS core)
add_library(kelo_service_process STATIC
  task_life.cpp
  task_life.h
  last_seal_memory.h
  seal_process.cpp
  seal_process.h
  position_job.cpp
  position_job.h
  sealing_parts.h
  last_seal_record.cpp
  last_seal_info.h
  seal_process_context.h
  operator_interface.h
  camera_role.h
)
target_link_libraries(kelo_service_process PUBLIC kelo_service_model kelo_app opencv_core)

# kelo_service_core: the seal service object, its records and the
# operations on the machine, the cameras and the operator.
add_library(kelo_service_core STATIC
  seal_service.cpp
  seal_service.h
  seal_machine.h
  seal_machine.cpp
  seal_machine_operations.cpp
  seal_machine_params.cpp
  seal_machine_last_seal.cpp
  backend_client.cpp
  backend_client.h
  task_start.cpp
  task_start.h
  machine_flows.cpp
  machine_flows.h
  machine_param_store.h
  machine_profile.cpp
  machine_profile.h
  machine_link.cpp
  machine_link.h
  camera_set.cpp
  camera_set.h
  service_lock.cpp
  seal_info.h
)
# The service reaches the operator through operator_interface only; the GUI
# hub that implements it links this library, not the other way round.
target_link_libraries(kelo_service_core
  PUBLIC kelo_service_process kelo_service_model kelo_service_backend kelo_dev kelo_app Boost::boost nlohmann_json::nlohmann_json)
