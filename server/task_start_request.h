#pragma once
// The two start-task requests ("/sealstarttask", "/servicestarttask"): the
// JSON task body, and the road from the idle check to the started task.
#include <mutex>
#include <string>
#include <system_error>

#include "app/refusal_summary.h"
#include "service/service_codes.h"
#include "service/task_record.h"

namespace kelo {

class seal_service;

// A fresh task record filled from `body` for a task of `mode` (the seal
// counts only for a sealing task). Throws std::exception with the reason on
// a body that is not one JSON object of the expected keys and types, and on
// a task id that could not stand in a file name or a comma-separated record.
task_record read_task_body(const std::string& body, int mode);

// Starts the task of `body` on `service` through the task's life's gate
// (start_new_task): of two requests arriving together only one passes, the
// other is busy (-1008); then the task stored, machine reopened for it,
// token, last-seal check (sealing) or the maintenance report, start. `name`
// heads the log line of the (masked) body. A body that cannot be read is
// logged through `refusals`.
std::error_code serve_start_request(seal_service& service, refusal_summary& refusals, const char* name,
                                    const std::string& body, int mode);

}  // namespace kelo
