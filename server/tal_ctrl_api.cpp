#include "server/tal_ctrl_api.h"

#include "server/action_table.h"

namespace kelo {
namespace {

using row = action<tal_ctrl_api>;

const row ctrl_actions[] = {
    {"PrepareSeal",
     [](tal_ctrl_api& api, request_items& items, operation_result& result) {
         result.store(api.PrepareSeal(items.text("MachineID"), items.text("FileReg"), items.text("Password")));
     }},
    {"SealGetVersion",
     [](tal_ctrl_api& api, request_items&, operation_result& result) { result.store(api.SealGetVersion()); }},
    {"SealExceptionDeal",
     [](tal_ctrl_api& api, request_items&, operation_result& result) { result.store(api.SealExceptionDeal()); }},
};

}  // namespace

void tal_ctrl_api::dispatch(request_items& items, operation_result& result)
{
    run_action(*this, ctrl_actions, items, result);
}

std::error_code tal_ctrl_api::PrepareSeal(const std::string&, const std::string&, const std::string&)
{
    return {};
}

std::string tal_ctrl_api::SealGetVersion()
{
    return "Sigmora(V4.0)";
}

int tal_ctrl_api::SealExceptionDeal()
{
    return 0;
}

}  // namespace kelo
