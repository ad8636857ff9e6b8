#pragma once
// The seal service: the core object that holds the task's life (task_life.h),
// owns the machine (seal_machine.h), the cameras (camera_set.h) and the
// back-end client (backend_client.h), runs the sealing process (handed the
// task's life, the machine, the cameras and the client, seal_process.h) and
// reaches the operator through `hub_`, an operator_interface (the hub,
// gui/main_widget.h, in the program). Exactly one instance exists, made with
// std::make_shared and shared by the request handler, the hub and both
// windows.
//
// Threads. Callers: the two server threads (request actions), the GUI thread
// and the hub's action thread (window actions, the calibration and the
// accuracy test among them: the GUI thread only for what asks nothing of the
// machine or the back-end) and `worker_`, which the constructor starts
// and the destructor joins; it runs `worker_context_`, onto which run_task
// posts the sealing process.
//
// Locks: their order and where each is declared are in docs/architecture.md.
//
// The service lock is `guard_` (service_lock.h). post_event and the
// machine's release_device take it plainly (hold_plain): they run only on a server
// thread or as the service ends, never on the operator's thread and never
// inside an operation that holds it, so the wait cannot block an operator
// box nor take it twice. Every other operation takes it through
// guard_.hold(): the operator's thread never waits for it, and an
// operation that cannot have it answers seal error -1008 (busy).
//
// The state word (task_life), the link's device id and slot count are
// atomics, read without a lock. The task (task_life::current) is handed out
// without a lock; its writers go through the task's life, whose snapshot
// the sealing window copies.
#include <system_error>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "service/backend_client.h"
#include "service/camera_set.h"
#include "service/seal_machine.h"
#include "service/service_lock.h"
#include "service/task_life.h"
#include "service/task_record.h"

namespace kelo {

class operator_interface;

class seal_service {
public:
    // Builds every member with its start value and starts `worker_`. The
    // machine is opened by the first operation that needs it.
    explicit seal_service(operator_interface& hub);
    // Lets the worker run out of work and joins it, then release_device.
    ~seal_service();
    seal_service(const seal_service&) = delete;
    seal_service& operator=(const seal_service&) = delete;

    // ---- the task's life and events
    // The task, the last-seal record, the process count and the state word.
    task_life& life() { return life_; }
    // Kind 0: keeps the seal-control data and sets the state 0; kind 2: keeps
    // the job id; other kinds: nothing. Takes service_mutex.
    void post_event(const seal_event& event);

    // ---- task set-up and start
    std::error_code set_task(const task_record& rec);
    std::error_code reload_task(const task_record& rec);
    // "SealShowWindow": the stored task's window again through the task's
    // life's gate (task_life::pass_gate): brought forward while its process
    // runs or its maintenance goes on; else a further sealing process, or
    // the left maintenance task taken up again. Only for a task whose start
    // passed, busy while another road runs or a job runs.
    std::error_code start_task();
    // The stored task's window shown and its process queued, without the
    // gate: the last step of a start already through it.
    std::error_code run_task();

    // ---- the back-end client (backend_client.h)
    backend_client& backend() { return backend_; }

    // ---- the cameras (camera_set.h)
    camera_set& cameras() { return cameras_; }

    // ---- the machine (seal_machine.h)
    seal_machine& machine() { return machine_; }

    // ---- position calibration and accuracy test (a window action): each a
    // position_job (position_job.h) handed the task's life and the parts, a
    // job of the maintenance task (task_life::begin_job), busy when it cannot
    // be one; else success, the job's failures shown in its own boxes.
    std::error_code coord_adjust(int slot, int angle);
    std::error_code coord_test(int slot, int angle);

private:
    // The sealing process (seal_process.h) handed the task's life and the
    // parts; run_task posts it onto the worker.
    void seal_process();
    // The window of a task of `mode` shown and titled; never blocks.
    void show_task_window(int mode);

    boost::asio::io_context worker_context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_guard_;
    std::thread worker_;
    // service_mutex, handed to the parts whose operations take it.
    service_guard guard_;
    operator_interface* hub_;
    seal_event last_event_;
    // The task, the kept record and its two copies, the process count and
    // the state word, behind its own lock; handed the machine as its memory.
    task_life life_;
    // The link, the parameter block and the machine's areas; handed to the
    // sealing process as its machine.
    seal_machine machine_;
    // The cameras and the pictures; handed to the sealing process.
    camera_set cameras_;
    // The back-end's operations; handed to the sealing process.
    backend_client backend_;
};

}  // namespace kelo
