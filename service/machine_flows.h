#pragma once
// The machine's flows that also speak to the operator, the cameras or the
// back-end: the machine loaded for a task (the task made current first),
// the maintenance task's safety door, seal settings, exception clearing
// and end, and the operator's side of the paper wait. The machine's own operations are seal_machine's; like
// position_job, this works through what it is handed: the service lock,
// the task's life, the machine, the cameras, the back-end client and the
// operator.
//
// Threads: the server threads (the start of a task), the hub's action
// thread (window actions), the worker (the paper wait) and the tests. Locks: none of its own;
// switch_safety_door takes the service lock, the parts take their own.
#include <string>
#include <system_error>
#include <vector>

#include "service/seal_info.h"
#include "service/task_record.h"

namespace kelo {

class backend_client;
class camera_set;
class operator_interface;
class seal_machine;
class service_guard;
class task_life;

class machine_flows {
public:
    machine_flows(service_guard& guard, task_life& life, seal_machine& machine, camera_set& cameras,
                  backend_client& backend, operator_interface& hub)
        : guard_(guard), life_(life), machine_(machine), cameras_(cameras), backend_(backend), hub_(hub)
    {
    }
    machine_flows(const machine_flows&) = delete;
    machine_flows& operator=(const machine_flows&) = delete;

    // `rec` made the current task, then the machine it names opened and
    // loaded for it (seal_machine::open_for_task), the cameras' JPEG
    // settings taken, the safety door checked (a sealing task ends on a door
    // not closed, a maintenance task only warns), the machine id area read,
    // camera 1 opened and the safe board engaged when it is used.
    std::error_code load_machine_param(const task_record& rec);

    // ---- maintenance
    // Takes service_mutex. The safety door opened (the stock locked and the
    // door recorded first) or closed (the stock released last), each step
    // logged with the back-end.
    std::error_code switch_safety_door();
    // The maintenance task ended: the door must be closed, the stock is
    // released, the task's recordings sent and the task reported complete.
    std::error_code end_maintain();
    // The slot records written to the machine, then the setting logged with
    // the back-end.
    std::error_code save_seal_info(const std::vector<seal_info>& rows);
    // Both copies of the last-seal record cleared and the clearing logged
    // with the back-end.
    std::error_code clear_seal_exception();

    // ---- the operator's side of the machine's paper wait
    // (seal_machine::hooks): the prompt of `type` (paper_kind) once the
    // tray is open, and the seal switch's text for a document.
    void show_paper_prompt(int type);
    // The prompt hidden, then `box` shown when not null.
    void end_paper_prompt(const char* box);

private:
    // The seal stock locked or unlocked; on a failure `failure` shown and
    // logged with the back-end as a maintenance door opening.
    std::error_code switch_stock_lock(bool unlock, const char* failure);
    // With a seal stock: the seal locks cleared and the stock unlocked.
    std::error_code release_stock();
    // The current task, read without a lock (task_life::current).
    const task_record& task() const;

    service_guard& guard_;
    task_life& life_;
    seal_machine& machine_;
    camera_set& cameras_;
    backend_client& backend_;
    operator_interface& hub_;
};

}  // namespace kelo
