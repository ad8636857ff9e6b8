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

task_record seal_service::task_snapshot()
{
    std::lock_guard<std::mutex> lock(task_mutex);
    task_record copy = task;
    copy.process_started = process_count > 0 ? 1 : 0;
    return copy;
}

std::error_code seal_service::set_task(const task_record& rec)
{
    const service_lock hold = hold_service();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    bool report = false;
    {
        // The sealing window copies the task under this lock.
        std::lock_guard<std::mutex> task_lock(task_mutex);
        task.serverUri = rec.serverUri;
        task.taskID = rec.taskID;
        task.UserID = rec.UserID;
        task.AuthType = rec.AuthType;
        task.tokenUser = rec.tokenUser;
        task.password = rec.password;
        task.scmid = rec.scmid;
        task.scmKeyTyp = rec.scmKeyTyp;
        task.scmKey = rec.scmKey;
        task.merchantNo = rec.merchantNo;
        task.taskName = rec.taskName;
        task.taskState = rec.taskState;
        task.taskType = rec.taskType;
        task.mode = rec.mode;
        if (rec.mode == task_mode::sealing) {
            task.firstSealPos = rec.firstSealPos;
            task.firstSealNum = rec.firstSealNum;
            task.firstSealNumEx = rec.firstSealNumEx;
            task.secondSealPos = rec.secondSealPos;
            task.secondSealNum = rec.secondSealNum;
            task.secondSealNumEx = rec.secondSealNumEx;
            task.current_requested = rec.firstSealNum;
            task.current_ordinal = rec.firstSealNumEx;
            task.current_slot = rec.firstSealPos;
            if (task.taskState == backend_code::task_started) {
                task.taskState = backend_code::task_sealing;
                report = true;
            }
        }
    }
    if (rec.mode == task_mode::maintenance) {
        set_state(service_state::running);
        return {};
    }
    if (rec.mode != task_mode::sealing) return {};
    set_state(service_state::running);
    return report ? update_sealtaskinfo() : std::error_code();
}

std::error_code seal_service::reload_task(const task_record& rec)
{
    const service_lock hold = hold_service();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    close_devices();
    return load_machine_param(rec);
}

std::error_code seal_service::start_task()
{
    const service_lock hold = hold_service();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    if (auto ec = ensure_device_ready()) return ec;
    const int mode = task.mode;
    main_widget->main_window(mode);
    if (mode == task_mode::sealing) {
        mark_process_started();
        main_widget->set_window_title(gb2312_from_utf8("Sigmora－－用印"));
        set_state(service_state::running);
        boost::asio::post(worker_context, [this] { seal_process(); });
    } else if (mode == task_mode::maintenance) {
        main_widget->set_window_title(gb2312_from_utf8("Sigmora－－维护"));
    }
    return {};
}

namespace {

// Task states after which a maintenance start reports nothing: the task is
// already under way or finished.
bool maintenance_already_reported(int task_state)
{
    return task_state == 12 || task_state == 5 || task_state == 8 || task_state == 11;
}

}  // namespace

std::error_code start_stored_task(seal_service& service, int mode)
{
    const task_record task = service.task_snapshot();
    const auto machine = static_cast<std::int32_t>(task.scmid);
    if (machine < 1) return seal_errc::machine_id_invalid;
    if (service.current_device_id() != machine) service.release_device();
    if (auto ec = service.reload_task(task)) return ec;
    if (auto ec = service.get_token()) return ec;
    if (mode == task_mode::sealing) {
        if (auto ec = service.check_last_seal_info()) return ec;
    } else if (!maintenance_already_reported(task.taskState)) {
        if (auto ec = service.update_servicetaskinfo(backend_code::maintenance_started)) return ec;
    }
    return service.start_task();
}

}  // namespace kelo
