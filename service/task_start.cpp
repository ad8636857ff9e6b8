// Storing a task, reloading the machine for it and starting it: the task's
// window and, for a sealing task, the sealing process on the worker thread.
#include "service/task_start.h"

#include "app/error_category.h"
#include "service/backend_client.h"
#include "service/machine_flows.h"
#include "service/operator_interface.h"
#include "service/seal_machine.h"
#include "service/service_codes.h"
#include "service/service_lock.h"
#include "service/task_life.h"
#include "service/text_codec.h"

namespace kelo {

std::error_code task_start::set_task(const task_record& rec)
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    const bool report = life_.store(rec);
    if (rec.mode == task_mode::maintenance) {
        life_.make(task_life::move::task_started);
        return {};
    }
    if (rec.mode != task_mode::sealing) return {};
    life_.make(task_life::move::task_started);
    return report ? backend_.update_sealtaskinfo() : std::error_code();
}

std::error_code task_start::reload_task(const task_record& rec)
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    machine_.close_devices();
    return flows_.load_machine_param(rec);
}

std::error_code task_start::start_task()
{
    // The gate brings the window forward under its lock, reading the task
    // there.
    return life_.pass_gate(
        task_life::road::show_window, [this] { return run_task(); },
        [this] { show_task_window(life_.current().mode); });
}

std::error_code task_start::run_task()
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    if (auto ec = machine_.ensure_device_ready()) return ec;
    const int mode = life_.current().mode;
    // Counted before its window shows: a process still on its way out then
    // leaves the window to this one.
    if (mode == task_mode::sealing) life_.process_started();
    show_task_window(mode);
    if (mode == task_mode::sealing) {
        life_.make(task_life::move::task_started);
        post_process_();
    }
    return {};
}

void task_start::show_task_window(int mode)
{
    hub_.main_window(mode);
    if (mode == task_mode::sealing)
        hub_.set_window_title(gb2312_from_utf8("Sigmora－－用印"));
    else if (mode == task_mode::maintenance)
        hub_.set_window_title(gb2312_from_utf8("Sigmora－－维护"));
}

namespace {

// Task states after which a maintenance start reports nothing: the task is
// already under way or finished.
bool maintenance_already_reported(int task_state)
{
    return task_state == 12 || task_state == 5 || task_state == 8 || task_state == 11;
}

}  // namespace

std::error_code task_start::prepare_stored_task(int mode)
{
    const task_record task = life_.snapshot();
    const auto machine = static_cast<std::int32_t>(task.scmid);
    if (machine < 1) return seal_errc::machine_id_invalid;
    if (machine_.current_device_id() != machine) machine_.release_device();
    if (auto ec = reload_task(task)) return ec;
    if (auto ec = backend_.get_token()) return ec;
    if (mode == task_mode::sealing) {
        if (auto ec = life_.check_at_start()) return ec;
    } else if (!maintenance_already_reported(task.taskState)) {
        if (auto ec = backend_.update_servicetaskinfo(backend_code::maintenance_started)) return ec;
    }
    return {};
}

std::error_code task_start::start_stored_task(int mode)
{
    if (auto ec = prepare_stored_task(mode)) return ec;
    return run_task();
}

std::error_code task_start::start_new_task(const std::function<std::error_code(task_record&)>& read)
{
    return life_.pass_gate(task_life::road::new_task, [&]() -> std::error_code {
        task_record rec;
        if (auto ec = read(rec)) return ec;
        if (auto ec = set_task(rec)) return ec;
        return start_stored_task(rec.mode);
    });
}

}  // namespace kelo
