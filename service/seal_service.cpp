// The seal service object: construction and shutdown, the worker thread,
// events, releasing the machine and the cameras, and the operations that do
// no work.
#include "service/seal_service.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "app/error_category.h"
#include "app/paths.h"
#include "dev/camera.h"
#include "dev/protocol_session.h"
#include "service/operator_interface.h"

namespace kelo {

seal_service::seal_service(operator_interface& hub)
    : work_guard(boost::asio::make_work_guard(worker_context)),
      guard(hub),
      main_widget(&hub),
      link({[this] { read_cfg_json(); },
            [this](const dev::usb_dev_node& node) { cameras_.keep_machine_cameras(node); },
            [this](bool same_machine) { cameras_.replace_camera1(same_machine); }}),
      life_(*this, hub),
      params(machine_param_block::with_default_slots()),
      cameras_(life_, params, hub),
      backend_(life_, params, hub, [this] { return get_machine_id(); })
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

void seal_service::post_event(const seal_event& event)
{
    const auto lock = guard.hold_plain();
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
        life_.set_event_busy(event.busy);
        life_.enter(service_state::idle);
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
    cameras_.close_camera(camera_role::document);
    cameras_.close_camera(camera_role::front);
    cameras_.close_camera(camera_role::door);
    return {};
}

// ------------------------------------------------------------ the sealing process

void seal_service::seal_process()
{
    sealing_process(life_, *this, cameras_, backend_, *main_widget).run();
}

std::error_code seal_service::settle_task_state(const int* state_record)
{
    return sealing_process(life_, *this, cameras_, backend_, *main_widget).settle(*state_record);
}

std::error_code seal_service::open_paper_door_now()
{
    return with_session([](dev::protocol_session& s) { return s.switch_paper_door(dev::switch_open); });
}

seal_slot_record seal_service::slot_record(int slot)
{
    return params.slot(slot);
}

}  // namespace kelo
