#pragma once
// The client of the bank's back-end: one member per back-end operation.
// Each builds its request from the current task and its arguments, sends it
// with PostData (backend_transfer.h), reads the answer's "code", tells the
// operator when the call failed, and does its follow-up (an operation log
// entry, deleting an uploaded file, taking over the back-end's seal list).
// The sealing process is handed it as its `sealing_backend`.
//
// Threads: any caller's (the server threads, the hub's action thread, the
// worker); every call runs wholly on the calling thread. Locks: none of its
// own. The task is read without a lock (task_life::current); the seal list
// goes into the parameter block under that block's own lock; the machine id
// is asked through `machine_id`, which takes the service lock. The operator
// messages are blocking requests to the GUI thread.
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "service/seal_info.h"
#include "service/sealing_parts.h"
#include "service/service_codes.h"

namespace kelo {

class machine_param_store;
class operator_interface;
class task_life;
struct task_record;

// The supervisor's user name and password, UTF-8, as the login dialog
// returns them.
using credentials = std::pair<std::string, std::string>;

class backend_client final : public sealing_backend {
public:
    // `machine_id` answers the machine's id (-1 when the machine is not
    // ready), for the operations that name the machine.
    backend_client(task_life& life, machine_param_store& params, operator_interface& hub,
                   std::function<int()> machine_id);
    backend_client(const backend_client&) = delete;
    backend_client& operator=(const backend_client&) = delete;

    std::string make_backend_url(const std::string& operation) const;
    std::error_code get_token();
    // Appends rows; the vector is not emptied first.
    std::error_code syn_sealinfo(std::vector<seal_info>& rows);
    std::error_code userauthor(const credentials& login);
    std::error_code add_loginfo(int task_type, log_operation operation, const std::string& remark);
    std::error_code update_sealtaskinfo() override;
    std::error_code invalid_beforeseal(int invalid_state);
    std::error_code update_servicetaskinfo(int task_state);
    std::error_code addimginfo(const std::string& paths, int image_type, int valid, int source) override;
    std::error_code add_riskinfo(int task_type, int risk_type, const std::string& risk_text) override;
    std::error_code update_sealprintinfo();

private:
    // The current task, read without a lock (task_life::current).
    const task_record& task() const;

    task_life& life_;
    machine_param_store& params_;
    operator_interface& hub_;
    std::function<int()> machine_id_;
};

}  // namespace kelo
