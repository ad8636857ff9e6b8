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

// Starts the task of `body` on `service`: idle check, task stored, machine
// reopened for it, token, last-seal check (sealing) or the maintenance
// report, start. `name` heads the log line of the (masked) body.
//
// `start_gate` is shared by every caller for this service: it makes the idle
// check and the storing of the task one step, so that of two requests
// arriving together only one stores its task; the other is busy (-1008). It
// is held only up to the storing, never over the machine or the back-end.
// A body that cannot be read is logged through `refusals`.
std::error_code start_task_request(seal_service& service, std::mutex& start_gate, refusal_summary& refusals,
                                   const char* name, const std::string& body, int mode);

}  // namespace kelo
