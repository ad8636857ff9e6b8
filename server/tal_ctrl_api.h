#pragma once
// The sealing-control actions of "/talctrl" and the sealing start-task
// request "/sealstarttask". Operations run on a dispatch thread, any number
// at once; the set's one state is the folders clients have made today,
// which guards itself.
#include <string>
#include <system_error>

#include "server/client_folder_quota.h"
#include "server/operation_result.h"
#include "server/request_items.h"
#include "server/tal_api_base.h"

namespace kelo {

class tal_ctrl_api : public tal_api_base {
public:
    using tal_api_base::tal_api_base;

    // Runs the action that the item "action" names; says how its reply is
    // to be logged.
    reply_logging dispatch(request_items& items, operation_result& result);
    // The route of the action that the item "action" names.
    action_route route(request_items& items) const;

    std::error_code StartSealControl(const std::string& body);

    // `peer`: who asks, for the folders it may make.
    std::error_code BeginSealControl(const std::string& qr_info, const std::string& rfid, int flag,
                                     const std::string& job_id, const std::string& path, int mode, int offset,
                                     int seal_num, int seal_pos, const peer_id& peer);
    std::string SealGetModel();
    std::string SealGetVersion();
    int ImportantVideo(const std::string& job_id, int on, const std::string& type);
    std::string SealBuiltInPhoto(const std::string& job_id, const std::string& path,
                                 const peer_id& peer);
    std::string SealGetImageList(const std::string& path);
    // The whole reply document, its size held in `space` before any picture
    // is read; "" when the budget refuses it.
    std::string SealGetImageInfo(const std::string& file_name, const std::string& path, reply_space& space);

private:
    client_folder_quota folders_;
};

}  // namespace kelo
