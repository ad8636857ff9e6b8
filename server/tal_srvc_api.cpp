#include "server/tal_srvc_api.h"

#include "server/action_table.h"

namespace kelo {
namespace {

using row = action<tal_srvc_api>;

const row srvc_actions[] = {
    {"SealService",
     [](tal_srvc_api& api, request_items& items, operation_result& result) {
         const int init = items.integer("Init");
         result.store(api.SealService(items.text("MachineID"), items.text("FileReg"), items.text("Password"),
                                      items.text("JobID"), items.text("Path"), init));
     }},
    {"SealUnlock",
     [](tal_srvc_api& api, request_items& items, operation_result& result) {
         const int close_time = items.integer("CloseTime");
         result.store(api.SealUnlock(close_time, items.text("FileReg"), items.text("Password")));
     }},
};

}  // namespace

void tal_srvc_api::dispatch(request_items& items, operation_result& result)
{
    run_action(*this, srvc_actions, items, result);
}

std::error_code tal_srvc_api::SealService(const std::string&, const std::string&, const std::string&,
                                          const std::string&, const std::string&, int)
{
    return {};
}

std::error_code tal_srvc_api::SealUnlock(int, const std::string&, const std::string&)
{
    return {};
}

}  // namespace kelo
