# kelo_service_core: the seal service object, its records and the
# operations on the machine, the cameras and the operator.
add_library(kelo_service_core STATIC
  seal_service.cpp
  seal_service.h
  backend_operations.cpp
  task_start.cpp
  task_life.cpp
  task_life.h
  seal_process.cpp
  seal_process.h
  camera_role.h
  calibration.cpp
  machine_params_io.cpp
  machine_param_store.h
  machine_opening.cpp
  machine_profile.cpp
  machine_profile.h
  machine_link.cpp
  machine_link.h
  service_cameras.cpp
  machine_operations.cpp
  last_seal_record.cpp
  last_seal_machine_copy.cpp
  service_lock.cpp
  last_seal_info.h
  seal_process_context.h
  operator_interface.h
  seal_info.h
)
# The service reaches the operator through operator_interface only; the GUI
# hub that implements it links this library, not the other way round.
target_link_libraries(kelo_service_core
  PUBLIC kelo_service_model kelo_service_backend kelo_dev kelo_app Boost::boost nlohmann_json::nlohmann_json)
