// Storing a task, reloading the machine for it and starting it: the task's
// window and, for a sealing task, the sealing process on the worker thread.
#include <boost/asio/post.hpp>

#include "app/error_category.h"
#include "service/operator_interface.h"
#include "service/seal_service.h"
#include "service/text_codec.h"
#include "service/service_codes.h"
#include "service/task_start.h"

namespace kelo {

std::error_code seal_service::set_task(const task_record& rec)
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    const bool report = life_.store(rec);
    if (rec.mode == task_mode::maintenance) {
        life_.enter(service_state::running);
        return {};
    }
    if (rec.mode != task_mode::sealing) return {};
    life_.enter(service_state::running);
    return report ? backend_.update_sealtaskinfo() : std::error_code();
}

std::error_code seal_service::reload_task(const task_record& rec)
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    machine_.close_devices();
    return machine_.load_machine_param(rec);
}

std::error_code seal_service::start_task()
{
    // The gate brings the window forward under its lock, reading the task
    // there.
    return life_.pass_gate(
        task_life::road::show_window, [this] { return run_task(); },
        [this] { show_task_window(life_.current().mode); });
}

std::error_code seal_service::run_task()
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
        life_.enter(service_state::running);
        boost::asio::post(worker_context_, [this] { seal_process(); });
    }
    return {};
}

void seal_service::show_task_window(int mode)
{
    hub_->main_window(mode);
    if (mode == task_mode::sealing)
        hub_->set_window_title(gb2312_from_utf8("Sigmora－－用印"));
    else if (mode == task_mode::maintenance)
        hub_->set_window_title(gb2312_from_utf8("Sigmora－－维护"));
}

namespace {

// Task states after which a maintenance start reports nothing: the task is
// already under way or finished.
bool maintenance_already_reported(int task_state)
{
    return task_state == 12 || task_state == 5 || task_state == 8 || task_state == 11;
}

}  // namespace

std::error_code prepare_stored_task(seal_service& service, int mode)
{
    const task_record task = service.life().snapshot();
    const auto machine = static_cast<std::int32_t>(task.scmid);
    if (machine < 1) return seal_errc::machine_id_invalid;
    if (service.machine().current_device_id() != machine) service.machine().release_device();
    if (auto ec = service.reload_task(task)) return ec;
    if (auto ec = service.backend().get_token()) return ec;
    if (mode == task_mode::sealing) {
        if (auto ec = service.life().check_at_start()) return ec;
    } else if (!maintenance_already_reported(task.taskState)) {
        if (auto ec = service.backend().update_servicetaskinfo(backend_code::maintenance_started)) return ec;
    }
    return {};
}

std::error_code start_stored_task(seal_service& service, int mode)
{
    if (auto ec = prepare_stored_task(service, mode)) return ec;
    return service.run_task();
}

std::error_code start_new_task(seal_service& service, const std::function<std::error_code(task_record&)>& read)
{
    return service.life().pass_gate(task_life::road::new_task, [&]() -> std::error_code {
        task_record rec;
        if (auto ec = read(rec)) return ec;
        if (auto ec = service.set_task(rec)) return ec;
        return start_stored_task(service, rec.mode);
    });
}

}  // namespace kelo
