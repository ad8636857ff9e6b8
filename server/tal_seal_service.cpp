#include "server/tal_seal_service.h"

#include <exception>
#include <string_view>

#include "app/error_category.h"
#include "app/logger.h"
#include "server/operation_result.h"
#include "server/request_items.h"

namespace kelo {

tal_seal_service::tal_seal_service(std::shared_ptr<seal_service> service)
    : service(service), srvc_api(service, start_gate), ctrl_api(service, start_gate)
{
}

dispatch_lane tal_seal_service::lane(const std::string& target, const std::string& body) const
{
    if (target == "/sealstarttask" || target == "/servicestarttask") return dispatch_lane::service;
    if (target != "/talctrl" && target != "/talsrvc") return dispatch_lane::quick;
    try {
        const std::string action = request_items::read(body).text("action");
        return action == "SealGetState" || action == "SealGetVersion" ? dispatch_lane::quick : dispatch_lane::service;
    } catch (const std::exception&) {
        return dispatch_lane::quick;
    }
}

std::string tal_seal_service::dispatch_request(const std::string& target, const std::string& body)
{
    operation_result result;
    reply_logging logging = reply_logging::whole;
    std::string reply;
    // The reply is built inside the guard as well: a large one can fail to
    // be allocated, which then becomes the -2000 reply.
    try {
        if (target == "/talctrl") {
            auto items = request_items::read(body);
            logging = ctrl_api.dispatch(items, result);
        } else if (target == "/talsrvc") {
            auto items = request_items::read(body);
            logging = srvc_api.dispatch(items, result);
        } else if (target == "/sealstarttask") {
            result.store(ctrl_api.StartSealControl(body));
        } else if (target == "/servicestarttask") {
            result.store(srvc_api.StartSealService(body));
        } else {
            result.store(seal_errc::target_not_served);
        }
        reply = reply_document(result);
    } catch (const std::exception& e) {
        result = operation_result{};
        result.ec = seal_errc::param_exception;
        // The message may quote a client's value: cut as a log value is, so
        // that a large bad value is not echoed (escaped, six times larger).
        result.text = loggable(e.what());
        logging = reply_logging::whole;
        detail_log().error("parse request error:{}", loggable(e.what()));
        reply = reply_document(result);
    }
    if (logging == reply_logging::whole) {
        // The line break after the XML declaration is the document's own;
        // what follows may carry a client's text.
        const std::size_t body = reply.find('\n') + 1;
        detail_log().info("{}{}", std::string_view(reply).substr(0, body), loggable(std::string_view(reply).substr(body)));
    } else {
        detail_log().info("reply of {} bytes, status {}, file contents not logged", reply.size(),
                           result.ec ? result.ec.value() : result.value);
    }
    return reply;
}

}  // namespace kelo
