/*
 * Serves the maintenance actions of one action set and its start-task request. srvc_actions maps
 * each action name to a lambda that reads the request's items, calls the matching member and
 * stores its result; a row without a lambda answers a fixed reply on the lane it names. route
 * looks the name up for the dispatcher before the call, and dispatch runs it afterwards. SealInto
 * and SealRemove share seal_slot_action, which checks the slot list through parse_seal_pos before
 * posting an event.
 */
#include "server/tal_srvc_api.h"

#include <charconv>

#include <fmt/format.h>

#include "app/error_category.h"
#include "app/logger.h"
#include "server/action_table.h"
#include "server/task_start_request.h"
#include "service/seal_service.h"
#include "service/service_codes.h"

namespace kelo {
namespace {

// "关门" (closed).
constexpr const char* door_closed_text = "\xe5\x85\xb3\xe9\x97\xa8";
// "失败"
constexpr const char* failure_text = "\xe5\xa4\xb1\xe8\xb4\xa5";
// "主存储编号：sda1 容量 {} TB、已使用 {} GB , 备存储编号：sda2 容量 {} TB、已使用 {} GB"
constexpr const char* storage_format =
    "\xe4\xb8\xbb\xe5\xad\x98\xe5\x82\xa8\xe7\xbc\x96\xe5\x8f\xb7\xef\xbc\x9a" "sda1 "
    "\xe5\xae\xb9\xe9\x87\x8f {} TB\xe3\x80\x81\xe5\xb7\xb2\xe4\xbd\xbf\xe7\x94\xa8 {} GB , "
    "\xe5\xa4\x87\xe5\xad\x98\xe5\x82\xa8\xe7\xbc\x96\xe5\x8f\xb7\xef\xbc\x9a" "sda2 "
    "\xe5\xae\xb9\xe9\x87\x8f {} TB\xe3\x80\x81\xe5\xb7\xb2\xe4\xbd\xbf\xe7\x94\xa8 {} GB";

// Exceptions from reading an item leave the lambda and become the param_exception reply in
// tal_seal_service::dispatch_request.
const action<tal_srvc_api> srvc_actions[] = {
    {"SealService",
     [](tal_srvc_api& api, request_items& items, operation_result& result) {
         const int init = items.integer("Init");
         result.store(api.SealService(items.text("MachineID"), items.text("FileReg"), items.text("Password"),
                                      items.text("JobID"), items.text("Path"), init));
     }},
    {"SealStoreMaintain", nullptr, dispatch_lane::service_lock, fixed_reply::success},
    {"SealStoreInfo",
     [](tal_srvc_api& api, request_items&, operation_result& result) { result.store(api.SealStoreInfo()); }},
    {"SealDeviceMigration",
     [](tal_srvc_api& api, request_items&, operation_result& result) {
         const int code = api.SealDeviceMigration();
         result.store(code);
         // A failure's code can be positive (a link or system error); it is
         // never answered with the success word.
         if (code > 0) result.store(std::string(failure_text));
     }},
    {"SealUnlock",
     [](tal_srvc_api& api, request_items& items, operation_result& result) {
         const int close_time = items.integer("CloseTime");
         result.store(api.SealUnlock(close_time, items.text("FileReg"), items.text("Password")));
     }},
    {"SealInto",
     [](tal_srvc_api& api, request_items& items, operation_result& result) {
         const int close_time = items.integer("CloseTime");
         result.store(api.SealInto(items.text("JobID"), items.text("SealPos"), close_time));
     }},
    {"SealRemove",
     [](tal_srvc_api& api, request_items& items, operation_result& result) {
         const int close_time = items.integer("CloseTime");
         result.store(api.SealRemove(items.text("JobID"), items.text("SealPos"), close_time));
     }},
    {"SealCloseLock", nullptr, dispatch_lane::service_lock, fixed_reply::success},
    {"SealDetect",
     [](tal_srvc_api& api, request_items&, operation_result& result) {
         // Both the door value and its word go into the result.
         auto [door, text] = api.SealDetect();
         result.store(door);
         result.store(std::move(text));
     }},
    {"SealBuzzer", nullptr, dispatch_lane::service_lock, fixed_reply::zero},
};

}  // namespace

action_route tal_srvc_api::route(request_items& items) const
{
    return route_in<tal_srvc_api>(srvc_actions, items);
}

reply_logging tal_srvc_api::dispatch(request_items& items, operation_result& result)
{
    const std::string name = items.text("action");
    // Shared actions are tried first, so a name they serve never reaches this table; every
    // maintenance reply is logged whole.
    if (!dispatch_shared(name, items, result)) run_action(*this, srvc_actions, items, result);
    return reply_logging::whole;
}

std::error_code tal_srvc_api::StartSealService(const std::string& body)
{
    // Maintenance mode: read_task_body reads no seal counts for it.
    return start_task_request("StartSealService", body, task_mode::maintenance);
}

std::error_code tal_srvc_api::SealService(const std::string&, const std::string&, const std::string&,
                                          const std::string&, const std::string&, int)
{
    return {};
}

std::string tal_srvc_api::SealStoreInfo()
{
    // No storage is measured: both stores read as empty.
    const std::uint32_t free_mib = 0;
    const std::uint32_t capacity_mib = 0;
    // 1048576 MiB make a TiB and 1024 MiB a GiB; with both values 0 each figure formats as 0.
    const double capacity_tib = capacity_mib / 1048576.0;
    // The difference is taken in uint32_t before it becomes a double.
    const double used_gib = static_cast<std::uint32_t>(capacity_mib - free_mib) / 1024.0;
    return fmt::format(storage_format, capacity_tib, used_gib, capacity_tib, used_gib);
}

int tal_srvc_api::SealDeviceMigration()
{
    // The machine's code is passed on as it is; the SealDeviceMigration row adds the failure text
    // when it is positive.
    return service->machine().migrate_device();
}

std::error_code tal_srvc_api::SealUnlock(int, const std::string&, const std::string&)
{
    return {};
}

std::error_code tal_srvc_api::SealInto(const std::string&, const std::string& seal_pos, int)
{
    return seal_slot_action(seal_pos);
}

std::error_code tal_srvc_api::SealRemove(const std::string&, const std::string& seal_pos, int)
{
    return seal_slot_action(seal_pos);
}

std::error_code tal_srvc_api::seal_slot_action(const std::string& seal_pos)
{
    std::uint32_t slots = 0;
    // On a bad slot list its code is returned and no event is posted.
    if (auto ec = parse_seal_pos(seal_pos, &slots)) return ec;
    seal_event event;
    event.kind = 2;
    service->post_event(event);
    return {};
}

std::pair<int, std::string> tal_srvc_api::SealDetect()
{
    // No door sensor is read here: the door is answered closed.
    return {0, door_closed_text};
}

// slots must start at zero: bits are only ever ORed in, and on a failure those set by earlier
// numbers stay set. An empty text, or one with no digits, names no slot and succeeds.
std::error_code tal_srvc_api::parse_seal_pos(const std::string& seal_pos, std::uint32_t* slots)
{
    const int slot_total = service->machine().current_slot_count();
    const char* p = seal_pos.data();
    const char* end = p + seal_pos.size();
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Every non-digit is skipped, a sign included: with 6 slots, "2,5" sets bits 1 and 4 (0x12),
    // and "-3" reads as 3.
    while (p != end) {
        if (!digit(*p)) {
            ++p;
            continue;
        }
        const char* run_end = p;
        while (run_end != end && digit(*run_end)) ++run_end;
        int number = 0;
        // The run holds only digits, so from_chars fails only when the number is beyond int,
        // giving param_exception.
        const auto [stop, ec] = std::from_chars(p, run_end, number);
        if (ec != std::errc()) {
            detail_log().error("parse param nSealPos[{}] error:", std::make_error_code(ec).message());
            return seal_errc::param_exception;
        }
        p = stop;
        // 0, or a number above the machine's current slot count, stops the scan with
        // seal_pos_invalid.
        if (number < 1 || number > slot_total) {
            // The braces are part of the text.
            detail_log().error("{}", "parse param nSealPos[{}] slot num is invalid.");
            return seal_errc::seal_pos_invalid;
        }
        *slots |= 1u << (number - 1);
    }
    return {};
}

}  // namespace kelo
