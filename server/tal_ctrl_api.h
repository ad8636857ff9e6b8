#pragma once
// The sealing-control actions of "/talctrl". Operations run on a dispatch
// thread, any number at once; the set holds no state of its own.
#include <string>
#include <system_error>

#include "server/operation_result.h"
#include "server/request_items.h"
#include "server/tal_api_base.h"

namespace kelo {

class tal_ctrl_api : public tal_api_base {
public:
    using tal_api_base::tal_api_base;

    // Runs the action that the item "action" names.
    void dispatch(request_items& items, operation_result& result);

    std::error_code PrepareSeal(const std::string& machine_id, const std::string& file_reg,
                                const std::string& password);
    std::string SealGetVersion();
    int SealExceptionDeal();
};

}  // namespace kelo
