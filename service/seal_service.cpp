// The seal service object: construction and shutdown, the worker thread,
// events, the sealing process and the position jobs.
#include "service/seal_service.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "dev/camera.h"
#include "dev/protocol_session.h"
#include "service/operator_interface.h"
#include "service/position_job.h"

namespace kelo {

seal_service::seal_service(operator_interface& hub)
    : work_guard(boost::asio::make_work_guard(worker_context)),
      guard(hub),
      main_widget(&hub),
      life_(machine_, hub),
      machine_(guard, life_, hub, cameras_, backend_),
      cameras_(life_, machine_.param_store(), hub),
      backend_(life_, machine_.param_store(), hub, [this] { return machine_.get_machine_id(); })
{
    // An error out of the loop ends the process: there is no one to report
    // it to on this thread.
    worker = std::thread([this] { worker_context.run(); });
}

seal_service::~seal_service()
{
    // A running process ends on its own: by now the hub answers every
    // request without the operator.
    machine_.stop_background();
    work_guard.reset();
    if (worker.joinable()) worker.join();
    machine_.release_device();
    get_logger()->info("service stop ......");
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

// ------------------------------------------------------------ the sealing process

void seal_service::seal_process()
{
    sealing_process(life_, machine_, cameras_, backend_, *main_widget).run();
}

// ------------------------------------------------------------ the position jobs

std::error_code seal_service::coord_adjust(int slot, int angle)
{
    return position_job(life_, machine_, cameras_, backend_, *main_widget).coord_adjust(slot, angle);
}

std::error_code seal_service::coord_test(int slot, int angle)
{
    return position_job(life_, machine_, cameras_, backend_, *main_widget).coord_test(slot, angle);
}

}  // namespace kelo
