// The seal service object: construction and shutdown, the worker thread,
// events, the sealing process and the position jobs.
#include "service/seal_service.h"

#include "app/logger.h"
#include "service/operator_interface.h"
#include "service/position_job.h"
#include "service/seal_process.h"
#include "service/service_codes.h"

namespace kelo {

seal_service::seal_service(operator_interface& hub)
    : work_guard_(boost::asio::make_work_guard(worker_context_)),
      guard_(hub),
      hub_(&hub),
      life_(machine_, hub),
      machine_(guard_, life_, hub, cameras_, backend_),
      cameras_(life_, machine_.param_store(), hub),
      backend_(life_, machine_.param_store(), hub, [this] { return machine_.get_machine_id(); })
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

// ------------------------------------------------------------ state and events

void seal_service::post_event(const seal_event& event)
{
    const auto lock = guard_.hold_plain();
    if (event.kind == 0) {
        last_event_.JobID = event.JobID;
        last_event_.Path = event.Path;
        last_event_.SealPos = event.SealPos;
        last_event_.SealNum = event.SealNum;
        last_event_.Offset = event.Offset;
        last_event_.Mode = event.Mode;
        last_event_.flag = event.flag;
        last_event_.reserved2 = event.reserved2;
        last_event_.reserved3 = event.reserved3;
        last_event_.RFID = event.RFID;
        last_event_.QRInfo = event.QRInfo;
        life_.set_event_busy(event.busy);
        life_.enter(service_state::idle);
    } else if (event.kind == 2) {
        last_event_.JobID = event.JobID;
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
