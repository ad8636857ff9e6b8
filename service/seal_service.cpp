// The seal service object: construction and shutdown, the worker thread,
// events, the sealing process and the position jobs.
#include "service/seal_service.h"

#include <boost/asio/post.hpp>

#include "app/logger.h"
#include "service/operator_interface.h"
#include "service/position_job.h"
#include "service/seal_process.h"

namespace kelo {

seal_service::seal_service(operator_interface& hub)
    : work_guard_(boost::asio::make_work_guard(worker_context_)),
      guard_(hub),
      hub_(&hub),
      machine_(guard_, machine_hooks()),
      life_(machine_, hub),
      cameras_(life_, machine_.param_store(), hub),
      backend_(life_, machine_.param_store(), hub, [this] { return machine_.get_machine_id(); }),
      flows_(guard_, life_, machine_, cameras_, backend_, hub),
      start_(guard_, life_, machine_, flows_, backend_, hub,
             [this] { boost::asio::post(worker_context_, [this] { seal_process(); }); })
{
    // An error out of the loop ends the process: there is no one to report
    // it to on this thread.
    worker_ = std::thread([this] { worker_context_.run(); });
}

seal_service::~seal_service()
{
    // A running process ends on its own: by now the hub answers every
    // request without the operator.
    machine_.stop_background();
    work_guard_.reset();
    if (worker_.joinable()) worker_.join();
    machine_.release_device();
    get_logger()->info("service stop ......");
}

seal_machine::hooks seal_service::machine_hooks()
{
    seal_machine::hooks h;
    h.matched = [this](const dev::usb_dev_node& node) { cameras_.keep_machine_cameras(node); };
    h.hid_opening = [this](bool same_machine) { cameras_.replace_camera1(same_machine); };
    h.before_closing = [this] { hub_->close_video_view_dlg(); };
    h.closed = [this] {
        cameras_.close_camera(camera_role::document);
        cameras_.close_camera(camera_role::front);
        cameras_.close_camera(camera_role::door);
    };
    h.tray_opened = [this](int type) { flows_.show_paper_prompt(type); };
    h.paper_wait_ended = [this](const char* box) { flows_.end_paper_prompt(box); };
    h.closing = [this] { return hub_->closing(); };
    return h;
}

// ------------------------------------------------------------ state and events

void seal_service::post_event(const seal_event& event)
{
    const auto lock = guard_.hold_plain();
    // The event's other fields are read by nobody: they are not kept.
    if (event.kind == 0) {
        life_.take_seal_event(event.busy);
    }
}

// ------------------------------------------------------------ the sealing process

void seal_service::seal_process()
{
    sealing_process(life_, machine_, cameras_, backend_, *hub_).run();
}

// ------------------------------------------------------------ the position jobs

std::error_code seal_service::coord_adjust(int slot, int angle)
{
    return position_job(life_, machine_, cameras_, backend_, *hub_).coord_adjust(slot, angle);
}

std::error_code seal_service::coord_test(int slot, int angle)
{
    return position_job(life_, machine_, cameras_, backend_, *hub_).coord_test(slot, angle);
}

}  // namespace kelo
