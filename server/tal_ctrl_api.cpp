#include "server/tal_ctrl_api.h"

#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "app/error_category.h"
#include "app/logger.h"
#include "server/action_table.h"
#include "server/client_folder.h"
#include "server/picture_files.h"
#include "server/reply_budget.h"
#include "server/task_start_request.h"
#include "service/seal_service.h"
#include "service/service_codes.h"

namespace kelo {
namespace {

constexpr std::string_view image_info_action = "SealGetImageInfo";


// A folder a client names for its pictures (a built-in photo's, a sealing
// task's) is refused when it lies inside the program's own folders (a folder
// at tomorrow's log file or at the record's temporary name would stop the
// program), or when it cannot be resolved; it is created later, by the
// action, through the same walk.
std::string client_folder(request_items& items)
{
    std::string path = items.path("Path");
    if (path.empty()) return path;  // nothing is created
    // The bounds on new folders are the creation's to refuse.
    client_folder_count folders{max_new_folders_per_request, 0};
    switch (open_client_folder(path, client_folder_walk::check, folders)) {
    case client_folder_outcome::own_folder:
        throw std::invalid_argument("Path " + loggable(path) + " is inside a folder of the program's own");
    case client_folder_outcome::unresolvable:
        throw std::invalid_argument("Path " + loggable(path) + " cannot be resolved");
    default: return path;
    }
}

const action<tal_ctrl_api> ctrl_actions[] = {
    {"PrepareSeal", nullptr, dispatch_lane::service_lock, fixed_reply::success},
    {"BeginSealControl",
     [](tal_ctrl_api& api, request_items& items, operation_result& result) {
         const int flag = items.integer("flag");
         const int mode = items.integer("Mode");
         const int offset = items.integer("Offset");
         const int seal_num = items.integer("SealNum");
         const int seal_pos = items.integer("SealPos");
         result.store(api.BeginSealControl(items.text("QRInfo"), items.text("RFID"), flag, items.text("JobID"),
                                           client_folder(items), mode, offset, seal_num, seal_pos,
                                           result.space->peer()));
     }},
    {"SealGetModel",
     [](tal_ctrl_api& api, request_items&, operation_result& result) { result.store(api.SealGetModel()); }},
    {"SealGetVersion",
     [](tal_ctrl_api& api, request_items&, operation_result& result) { result.store(api.SealGetVersion()); },
     dispatch_lane::no_service_lock},
    {"SealGetTrashSealInfo", nullptr, dispatch_lane::service_lock, fixed_reply::zero},
    {"SealExceptionDeal", nullptr, dispatch_lane::service_lock, fixed_reply::zero},
    {"SealExceptionState", nullptr, dispatch_lane::service_lock, fixed_reply::zero},
    {"SealplaceInfo", nullptr, dispatch_lane::service_lock, fixed_reply::empty_text},
    {"ImportantVideo",
     [](tal_ctrl_api& api, request_items& items, operation_result& result) {
         const int on = items.integer("Switch");
         result.store(api.ImportantVideo(items.text("JobID"), on, items.text("Type")));
     }},
    {"SealBuiltInPhoto",
     [](tal_ctrl_api& api, request_items& items, operation_result& result) {
         result.store(api.SealBuiltInPhoto(items.plain_name("JobID"), client_folder(items), result.space->peer()));
     }},
    {"SealGetImageList",
     [](tal_ctrl_api& api, request_items& items, operation_result& result) {
         result.store(api.SealGetImageList(items.path("Path")));
     },
     dispatch_lane::pictures},
    {image_info_action,
     [](tal_ctrl_api& api, request_items& items, operation_result& result) {
         std::string document = api.SealGetImageInfo(items.path("FileName"), items.path("Path"), *result.space);
         if (document.empty())
             result.store(seal_errc::error_system_busy);
         else
             result.document = std::move(document);
     },
     dispatch_lane::pictures},
};

}  // namespace

action_route tal_ctrl_api::route(request_items& items) const
{
    return route_in<tal_ctrl_api>(ctrl_actions, items);
}

reply_logging tal_ctrl_api::dispatch(request_items& items, operation_result& result)
{
    const std::string name = items.text("action");
    if (dispatch_shared(name, items, result)) return reply_logging::whole;
    run_action(*this, ctrl_actions, items, result);
    return name == image_info_action ? reply_logging::size_only : reply_logging::whole;
}

std::error_code tal_ctrl_api::StartSealControl(const std::string& body)
{
    return start_task_request("StartSealControl", body, task_mode::sealing);
}

std::error_code tal_ctrl_api::BeginSealControl(const std::string& qr_info, const std::string& rfid, int flag,
                                               const std::string& job_id, const std::string& path, int mode,
                                               int offset, int seal_num, int seal_pos,
                                               const peer_id& peer)
{
    // Refused before any work: one short line, none of the client's values.
    const int slot_count = service->machine().current_slot_count();
    if (seal_pos < 1 || seal_pos > slot_count) {
        detail_log().info("BeginSealControl refused: SealPos {} not within 1 to {}", seal_pos, slot_count);
        return seal_errc::seal_pos_invalid;
    }
    detail_log().info("BeginSealControl\t{} {} {} {}   S", seal_pos, seal_num, offset, mode);
    detail_log().info("{} {} {} {} {}", loggable(path), loggable(job_id), flag, loggable(rfid), loggable(qr_info));
    if (auto ec = service->machine().select_seal(seal_pos, 0)) return ec;

    if (folders_.make(path, peer) != client_folder_outcome::ready) return seal_errc::folder_error;

    seal_event event;
    event.kind = 0;
    event.busy = 1;
    service->post_event(event);
    return {};
}

std::string tal_ctrl_api::SealGetModel()
{
    return service->machine().get_machine_model();
}

std::string tal_ctrl_api::SealGetVersion()
{
    return "Sigmora(V4.0)";
}

int tal_ctrl_api::ImportantVideo(const std::string&, int on, const std::string& type)
{
    if ((on != 0 && on != 1) || (type != "left" && type != "top")) return static_cast<int>(seal_errc::param_exception);
    // No recording is kept apart: a well-formed request is answered at once.
    return 0;
}

std::string tal_ctrl_api::SealBuiltInPhoto(const std::string& job_id, const std::string& path,
                                           const peer_id& peer)
{
    // The machine has no built-in camera: the name is answered as it is, once
    // its folder is made; one that turned out to be the program's own since
    // the check, that cannot be resolved, or that would make more folders
    // than the client may, gets no name.
    const client_folder_outcome folder = folders_.make(path, peer);
    if (folder == client_folder_outcome::own_folder || folder == client_folder_outcome::unresolvable ||
        folder == client_folder_outcome::too_many_folders)
        return {};
    return fmt::format("{}/{}.jpg", path, job_id);
}

std::string tal_ctrl_api::SealGetImageList(const std::string& path)
{
    return picture_list(path);
}

std::string tal_ctrl_api::SealGetImageInfo(const std::string& file_name, const std::string& path,
                                           reply_space& space)
{
    return picture_reply(file_name, path, space);
}

}  // namespace kelo
