#include "server/tal_ctrl_api.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "server/action_table.h"
#include "server/picture_files.h"
#include "server/task_start_request.h"
#include "service/seal_service.h"
#include "service/service_codes.h"

namespace kelo {
namespace {

constexpr std::string_view image_info_action = "SealGetImageInfo";

// The identifier "SealExceptionState" hands the seal service, which does not
// read it: 32 hexadecimal digits and "_1".
constexpr std::string_view exception_state_id = "6B1F0C94E2A75D38B40E9A61C7F2D583_1";
static_assert(exception_state_id.size() == 34);
constexpr int exception_state_code = 35;

namespace fs = std::filesystem;

// `path` with its links and ".." resolved as far as it exists.
fs::path resolved(const std::string& path)
{
    std::error_code ec;
    fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::absolute(path).lexically_normal() : full;
}

bool is_within(const fs::path& path, const fs::path& folder)
{
    auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// A folder a client names for its pictures (a built-in photo's, a sealing
// task's) is created with every parent: never inside the program's own
// folders (a folder at tomorrow's log file or at the record's temporary name
// would stop the program), its picture folder excepted.
std::string client_folder(request_items& items)
{
    std::string path = items.path("Path");
    if (path.empty()) return path;  // nothing is created
    const fs::path wanted = resolved(path);
    if (is_within(wanted, resolved(image_dir()))) return path;
    for (const std::string& own : {log_folder(), executable_dir()}) {
        if (!own.empty() && is_within(wanted, resolved(own)))
            throw std::invalid_argument("Path " + loggable(path) + " is inside a folder of the program's own");
    }
    return path;
}

const action<tal_ctrl_api> ctrl_actions[] = {
    {"PrepareSeal",
     [](tal_ctrl_api& api, request_items& items, operation_result& result) {
         result.store(api.PrepareSeal(items.text("MachineID"), items.text("FileReg"), items.text("Password")));
     }},
    {"BeginSealControl",
     [](tal_ctrl_api& api, request_items& items, operation_result& result) {
         const int flag = items.integer("flag");
         const int mode = items.integer("Mode");
         const int offset = items.integer("Offset");
         const int seal_num = items.integer("SealNum");
         const int seal_pos = items.integer("SealPos");
         result.store(api.BeginSealControl(items.text("QRInfo"), items.text("RFID"), flag, items.text("JobID"),
                                           client_folder(items), mode, offset, seal_num, seal_pos));
     }},
    {"SealGetModel",
     [](tal_ctrl_api& api, request_items&, operation_result& result) { result.store(api.SealGetModel()); }},
    {"SealGetVersion",
     [](tal_ctrl_api& api, request_items&, operation_result& result) { result.store(api.SealGetVersion()); },
     dispatch_lane::no_service_lock},
    {"SealGetTrashSealInfo",
     [](tal_ctrl_api& api, request_items& items, operation_result& result) {
         result.store(api.SealGetTrashSealInfo(items.text("JobID")));
     }},
    {"SealExceptionDeal",
     [](tal_ctrl_api& api, request_items&, operation_result& result) { result.store(api.SealExceptionDeal()); }},
    {"SealExceptionState",
     [](tal_ctrl_api& api, request_items&, operation_result& result) { result.store(api.SealExceptionState()); }},
    {"SealplaceInfo",
     [](tal_ctrl_api& api, request_items&, operation_result& result) { result.store(api.SealplaceInfo()); }},
    {"ImportantVideo",
     [](tal_ctrl_api& api, request_items& items, operation_result& result) {
         const int on = items.integer("Switch");
         result.store(api.ImportantVideo(items.text("JobID"), on, items.text("Type")));
     }},
    {"SealBuiltInPhoto",
     [](tal_ctrl_api& api, request_items& items, operation_result& result) {
         result.store(api.SealBuiltInPhoto(items.plain_name("JobID"), client_folder(items)));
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

dispatch_lane tal_ctrl_api::lane(request_items& items) const
{
    return lane_in<tal_ctrl_api>(ctrl_actions, items);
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

std::error_code tal_ctrl_api::PrepareSeal(const std::string&, const std::string&, const std::string&)
{
    return {};
}

std::error_code tal_ctrl_api::BeginSealControl(const std::string& qr_info, const std::string& rfid, int flag,
                                               const std::string& job_id, const std::string& path, int mode,
                                               int offset, int seal_num, int seal_pos)
{
    // Refused before any work: one short line, none of the client's values.
    const int slot_count = service->current_slot_count();
    if (seal_pos < 1 || seal_pos > slot_count) {
        detail_log().info("BeginSealControl refused: SealPos {} not within 1 to {}", seal_pos, slot_count);
        return seal_errc::seal_pos_invalid;
    }
    detail_log().info("BeginSealControl\t{} {} {} {}   S", seal_pos, seal_num, offset, mode);
    detail_log().info("{} {} {} {} {}", loggable(path), loggable(job_id), flag, loggable(rfid), loggable(qr_info));
    if (auto ec = service->prepare_seal_control()) return ec;
    if (auto ec = service->select_seal(seal_pos, 0)) return ec;

    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path, ec)) return seal_errc::folder_error;

    seal_event event;
    event.kind = 0;
    event.JobID = job_id;
    event.Path = path;
    event.SealPos = seal_pos;
    event.SealNum = seal_num;
    event.Offset = offset;
    event.Mode = mode;
    event.flag = flag;
    event.RFID = rfid;
    event.QRInfo = qr_info;
    event.busy = 1;
    service->post_event(event);
    return {};
}

std::string tal_ctrl_api::SealGetModel()
{
    return service->get_machine_model();
}

std::string tal_ctrl_api::SealGetVersion()
{
    return "Sigmora(V4.0)";
}

int tal_ctrl_api::SealGetTrashSealInfo(const std::string&)
{
    return service->get_trash_seal_info();
}

int tal_ctrl_api::SealExceptionDeal()
{
    return 0;
}

int tal_ctrl_api::SealExceptionState()
{
    std::string state;
    service->query_exception_state(exception_state_code, std::string(exception_state_id), state);
    return 0;
}

std::string tal_ctrl_api::SealplaceInfo()
{
    return service->get_place_info();
}

int tal_ctrl_api::ImportantVideo(const std::string& job_id, int on, const std::string& type)
{
    if ((on != 0 && on != 1) || (type != "left" && type != "top")) return static_cast<int>(seal_errc::param_exception);
    return service->mark_important_video(0, on, job_id);
}

std::string tal_ctrl_api::SealBuiltInPhoto(const std::string& job_id, const std::string& path)
{
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    std::string photo = fmt::format("{}/{}.jpg", path, job_id);
    return service->take_builtin_photo(photo) != 0 ? std::string() : photo;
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
