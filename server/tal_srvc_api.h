#pragma once
// The maintenance actions of "/talsrvc" and the maintenance start-task
// request "/servicestarttask". Operations run on a dispatch thread, any
// number at once; the set holds no state of its own.
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "server/operation_result.h"
#include "server/request_items.h"
#include "server/tal_api_base.h"

namespace kelo {

class tal_srvc_api : public tal_api_base {
public:
    using tal_api_base::tal_api_base;

    // Runs the action that the item "action" names.
    reply_logging dispatch(request_items& items, operation_result& result);
    // The route of the action that the item "action" names.
    action_route route(request_items& items) const;

    std::error_code StartSealService(const std::string& body);

    std::error_code SealService(const std::string& machine_id, const std::string& file_reg,
                                const std::string& password, const std::string& job_id, const std::string& path,
                                int init);
    std::string SealStoreInfo();
    int SealDeviceMigration();
    std::error_code SealUnlock(int close_time, const std::string& file_reg, const std::string& password);
    // Both answer an empty text with their error code.
    std::error_code SealInto(const std::string& job_id, const std::string& seal_pos, int close_time);
    std::error_code SealRemove(const std::string& job_id, const std::string& seal_pos, int close_time);
    // The door value and its word.
    std::pair<int, std::string> SealDetect();

    // The seal slots named in `seal_pos` (any runs of digits; slot n is bit
    // n - 1). -1010 at the first number outside 1 to the machine's slot
    // count, -2000 for a number beyond int.
    std::error_code parse_seal_pos(const std::string& seal_pos, std::uint32_t* slots);

private:
    // Posts a job-id event (kind 2, which changes nothing the service
    // keeps) once the slot list reads; no seal is moved.
    std::error_code seal_slot_action(const std::string& seal_pos);
};

}  // namespace kelo
