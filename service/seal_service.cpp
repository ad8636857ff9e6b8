// The seal service object: construction and shutdown, the worker thread, the
// state word and the idle wait, events, releasing the machine and the
// cameras, and the operations that do no work.
#include "service/seal_service.h"

#include <cerrno>
#include <chrono>

#include <nlohmann/json.hpp>

#include "app/error_category.h"
#include "app/paths.h"
#include "dev/camera.h"
#include "dev/protocol_session.h"
#include "service/operator_interface.h"

namespace kelo {

namespace {

constexpr std::chrono::seconds idle_wait_limit{20};

}  // namespace

std::string image_dir()
{
    const std::string dir = executable_dir();
    return (dir.empty() ? std::string(".") : dir) + "/Image";
}

seal_service::seal_service(operator_interface& hub)
    : work_guard(boost::asio::make_work_guard(worker_context)),
      main_widget(&hub),
      link({[this] { read_cfg_json(); },
            [this](const dev::usb_dev_node& node) { keep_machine_cameras(node); },
            [this](bool same_machine) { replace_camera1(same_machine); }}),
      params(machine_param_block::with_default_slots())
{
    // An error out of the loop ends the process: there is no one to report
    // it to on this thread.
    worker = std::thread([this] { worker_context.run(); });
}

seal_service::~seal_service()
{
    // A running process ends on its own: by now the hub answers every
    // request without the operator.
    link.stop_background();
    work_guard.reset();
    if (worker.joinable()) worker.join();
    release_device();
}

// ------------------------------------------------------------ state and events

void seal_service::set_state(int value)
{
    state.store(value);
}

int seal_service::wait_idle()
{
    std::unique_lock<std::mutex> lock(task_mutex);
    if (process_count == 0) return state.load();
    const auto deadline = std::chrono::steady_clock::now() + idle_wait_limit;
    while (last_event.busy != 0 && process_count != 0) {
        if (idle_cv.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    return state.load();
}

bool seal_service::process_running()
{
    std::lock_guard<std::mutex> lock(task_mutex);
    return process_count > 0;
}

void seal_service::mark_process_started()
{
    std::lock_guard<std::mutex> lock(task_mutex);
    ++process_count;
}

void seal_service::mark_process_ended()
{
    std::lock_guard<std::mutex> lock(task_mutex);
    // "SealShowWindow" may have queued a further process behind this one.
    if (process_count > 0) --process_count;
    if (process_count == 0) idle_cv.notify_one();
}

task_record& seal_service::current_task()
{
    return task;
}

void seal_service::post_event(const seal_event& event)
{
    std::lock_guard<std::mutex> lock(service_mutex);
    if (event.kind == 0) {
        last_event.JobID = event.JobID;
        last_event.Path = event.Path;
        last_event.SealPos = event.SealPos;
        last_event.SealNum = event.SealNum;
        last_event.Offset = event.Offset;
        last_event.Mode = event.Mode;
        last_event.flag = event.flag;
        last_event.reserved2 = event.reserved2;
        last_event.reserved3 = event.reserved3;
        last_event.RFID = event.RFID;
        last_event.QRInfo = event.QRInfo;
        {
            std::lock_guard<std::mutex> wait_lock(task_mutex);
            last_event.busy = event.busy;
        }
        set_state(service_state::idle);
    } else if (event.kind == 2) {
        last_event.JobID = event.JobID;
    }
}

// ------------------------------------------------------------ the machine link

machine_link::window_scope seal_service::window_action() const
{
    return machine_link::window_scope(main_widget->on_operator_thread());
}

std::error_code seal_service::with_session(const std::function<std::error_code(dev::protocol_session&)>& use)
{
    return link.with_session(use);
}

// ------------------------------------------------------------ release helpers

std::error_code seal_service::close_devices()
{
    link.close([this] { main_widget->close_video_view_dlg(); });
    close_camera(camera_role::document);
    close_camera(camera_role::front);
    close_camera(camera_role::door);
    return {};
}

// ------------------------------------------------------------ live video

int seal_service::fetch_video_frame(int, std::vector<unsigned char>&)
{
    return 0;
}

void seal_service::set_camera_param() {}

}  // namespace kelo
