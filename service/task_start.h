#pragma once
// The start of a task once it is stored: the one sequence every starter
// (the start-task requests, the workflow rigs) runs.
#include <functional>
#include <system_error>

#include "service/task_record.h"

namespace kelo {

class seal_service;

// The stored task of `mode` made ready on `service`: the machine it wants
// opened (another one released first), the machine reloaded for it, a
// token, and the last-seal check (sealing) or the maintenance report.
std::error_code prepare_stored_task(seal_service& service, int mode);
// The stored task of `mode` made ready (prepare_stored_task) and started.
std::error_code start_stored_task(seal_service& service, int mode);
// A new task through the task's life's gate: `read` fills in the task (its
// error refuses it), which is then stored and started. Busy while anything
// runs; a task refused or failed anywhere leaves the task and the kept
// record as they were, the state idle, and nothing to run until a start
// passes.
std::error_code start_new_task(seal_service& service, const std::function<std::error_code(task_record&)>& read);

}  // namespace kelo
