#pragma once
// The start of a task once it is stored: the one sequence every starter
// (the start-task requests, the workflow rigs) runs.
#include <system_error>

namespace kelo {

class seal_service;

// The stored task of `mode` made ready on `service`: the machine it wants
// opened (another one released first), the machine reloaded for it, a
// token, and the last-seal check (sealing) or the maintenance report.
std::error_code prepare_stored_task(seal_service& service, int mode);
// The stored task of `mode` made ready (prepare_stored_task) and started.
// The caller has the task's life leave it on any failure.
std::error_code start_stored_task(seal_service& service, int mode);

}  // namespace kelo
