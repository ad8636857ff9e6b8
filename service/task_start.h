#pragma once
// The start of a task: storing it, reloading the machine for it and
// starting it (its window and, for a sealing task, the sealing process,
// which the service posts onto its worker). The one sequence every starter
// runs: the start-task requests, "SealShowWindow", the workflow rigs. Like
// the position jobs it works through what it is handed: the service lock,
// the task's life, the machine, the machine's flows, the back-end client,
// the operator and the service's way of posting the sealing process.
//
// Threads: the server threads (requests) and the tests. Locks: none of its
// own; set_task, reload_task and run_task take service_mutex, and the gate
// is the task's life's (which brings the window forward under its lock).
#include <functional>
#include <system_error>
#include <utility>

#include "service/task_record.h"

namespace kelo {

class backend_client;
class machine_flows;
class operator_interface;
class seal_machine;
class service_guard;
class task_life;

class task_start {
public:
    task_start(service_guard& guard, task_life& life, seal_machine& machine, machine_flows& flows,
               backend_client& backend, operator_interface& hub, std::function<void()> post_process)
        : guard_(guard),
          life_(life),
          machine_(machine),
          flows_(flows),
          backend_(backend),
          hub_(hub),
          post_process_(std::move(post_process))
    {
    }
    task_start(const task_start&) = delete;
    task_start& operator=(const task_start&) = delete;

    // Takes service_mutex. `rec` stored as the task; a sealing task reported.
    std::error_code set_task(const task_record& rec);
    // Takes service_mutex. The machine closed and loaded again for `rec`.
    std::error_code reload_task(const task_record& rec);
    // "SealShowWindow": the stored task's window again through the task's
    // life's gate (task_life::pass_gate): brought forward while its process
    // runs or its maintenance goes on; else a further sealing process, or
    // the left maintenance task taken up again. Only for a task whose start
    // passed, busy while another road runs or a job runs.
    std::error_code start_task();
    // Takes service_mutex. The stored task's window shown and its process
    // queued, without the gate: the last step of a start already through it.
    std::error_code run_task();

    // The stored task of `mode` made ready: the machine it wants opened
    // (another one released first), the machine reloaded for it, a token,
    // and the last-seal check (sealing) or the maintenance report.
    std::error_code prepare_stored_task(int mode);
    // The stored task of `mode` made ready (prepare_stored_task) and started.
    std::error_code start_stored_task(int mode);
    // A new task through the task's life's gate: `read` fills in the task
    // (its error refuses it), which is then stored and started. Busy while
    // anything runs; a task refused or failed anywhere leaves the task and
    // the kept record as they were, the state idle, and nothing to run until
    // a start passes.
    std::error_code start_new_task(const std::function<std::error_code(task_record&)>& read);

private:
    // The window of a task of `mode` shown and titled; never blocks.
    void show_task_window(int mode);

    service_guard& guard_;
    task_life& life_;
    seal_machine& machine_;
    machine_flows& flows_;
    backend_client& backend_;
    operator_interface& hub_;
    std::function<void()> post_process_;
};

}  // namespace kelo
