# Back-end transport: addresses of the back-end operations, the HTTP transfer
# and the log-safe copies of request texts.
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)

add_library(kelo_service_backend STATIC
  backend_secret_mask.cpp
  backend_transfer.cpp
  backend_url.cpp
  json_depth.cpp
  json_error.cpp
)
target_link_libraries(kelo_service_backend PUBLIC kelo_app PRIVATE CURL::libcurl nlohmann_json::nlohmann_json)
