#pragma once
// Where each back-end operation lives.
#include <string>

#include "app/paths.h"

namespace kelo {

// The address of one back-end operation: the [RequestUrl] "url" value of the
// settings file, or `server_uri` (the task's server address) when that value
// is empty, followed directly by the [RequestUrl] value named after the
// operation (default "/stampora/" + operation). Both values are read from
// the file again on every call. Safe from any thread.
std::string make_backend_url(const std::string& operation, const std::string& server_uri,
                             const std::string& settings_file = config_file());

}  // namespace kelo
