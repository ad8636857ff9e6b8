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
// and the destructor joins; it runs `worker_context_`, onto which the start
// of a task (task_start::run_task) posts the sealing process.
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
#include "service/machine_flows.h"
#include "service/seal_machine.h"
#include "service/service_lock.h"
#include "service/task_life.h"
#include "service/task_record.h"
#include "service/task_start.h"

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
    // Kind 0: keeps the event's busy flag and sets the state 0; other kinds:
    // nothing. Takes service_mutex.
    void post_event(const seal_event& event);

    // ---- the start of a task (task_start.h)
    task_start& start() { return start_; }

    // ---- the back-end client (backend_client.h)
    backend_client& backend() { return backend_; }

    // ---- the cameras (camera_set.h)
    camera_set& cameras() { return cameras_; }

    // ---- the machine (seal_machine.h)
    seal_machine& machine() { return machine_; }
    // The machine's flows with the operator, the cameras and the back-end:
    // the loading for a task and the maintenance operations
    // (machine_flows.h).
    machine_flows& flows() { return flows_; }

    // ---- position calibration and accuracy test (a window action): each a
    // position_job (position_job.h) handed the task's life and the parts, a
    // job of the maintenance task (task_life::begin_job), busy when it cannot
    // be one; else success, the job's failures shown in its own boxes.
    std::error_code coord_adjust(int slot, int angle);
    std::error_code coord_test(int slot, int angle);

private:
    // The machine wired to the cameras and the operator (seal_machine::hooks).
    seal_machine::hooks machine_hooks();
    // The sealing process (seal_process.h) handed the task's life and the
    // parts; the start of a task posts it onto the worker.
    void seal_process();

    boost::asio::io_context worker_context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_guard_;
    std::thread worker_;
    // service_mutex, handed to the parts whose operations take it.
    service_guard guard_;
    operator_interface* hub_;
    // The link, the parameter block and the machine's areas; handed to the
    // sealing process as its machine, and to the task's life as its memory.
    seal_machine machine_;
    // The task, the kept record and its two copies, the process count and
    // the state word, behind its own lock.
    task_life life_;
    // The cameras and the pictures; handed to the sealing process.
    camera_set cameras_;
    // The back-end's operations; handed to the sealing process.
    backend_client backend_;
    // The machine's flows, handed the lock, the task's life and the parts.
    machine_flows flows_;
    // The start of a task, handed the same and the posting of the process.
    task_start start_;
};

}  // namespace kelo
