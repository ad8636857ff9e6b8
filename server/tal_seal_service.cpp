/*
 * Turns one request's target and body into one XML reply. parse reads the body once: action
 * targets get their items plus the lane and wait of their action's row, and a read that throws is
 * kept as a failure text. dispatch_request runs the action or start task, turns any exception into
 * a param_exception reply, and logs the reply.
 */
#include "server/tal_seal_service.h"

#include <exception>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "app/error_category.h"
#include "app/logger.h"
#include "server/operation_result.h"
#include "server/request_items.h"
#include "service/seal_service.h"

namespace kelo {

// start_refusals is declared before both sets, so it is built before they take it; both sets log
// refused start bodies into the same summary.
tal_seal_service::tal_seal_service(std::shared_ptr<seal_service> service)
    : service(service), srvc_api(service, start_refusals), ctrl_api(service, start_refusals)
{
}

tal_seal_service::request tal_seal_service::parse(std::string target, std::string body) const
{
    request req;
    req.target = std::move(target);
    req.body = std::move(body);
    // Start-task bodies are JSON and are not read here; they are read when the start request is
    // served.
    if (req.target == "/sealstarttask" || req.target == "/servicestarttask") {
        req.lane = dispatch_lane::service_lock;
        req.waits_for_process = true;
    } else if (req.target == "/talctrl" || req.target == "/talsrvc") {
        try {
            req.items = request_items::read(req.body);
            const action_route route =
                req.target == "/talctrl" ? ctrl_api.route(*req.items) : srvc_api.route(*req.items);
            req.lane = route.lane;
            req.waits_for_process = route.waits_for_process;
        } catch (const std::exception& e) {
            // Items are dropped so the request holds either items or a failure; dispatch_request
            // checks the failure first and never reads the missing items.
            req.items.reset();
            req.failure = e.what();
        }
    }
    return req;
}

bool tal_seal_service::process_wait_over(std::chrono::steady_clock::time_point since) const
{
    return std::chrono::steady_clock::now() - since >= task_life::idle_wait_limit || service->life().idle_wait_over();
}

std::string tal_seal_service::dispatch_request(const std::string& target, const std::string& body)
{
    request req = parse(target, body);
    if (req.waits_for_process) service->life().wait_idle();
    constexpr std::uint64_t any = std::numeric_limits<std::uint64_t>::max() / 4;
    // A budget no reply reaches, so on this path no reply is refused for its size.
    reply_budget unbounded(share_rule{any, 0, any, any});
    reply_space space(unbounded, {});
    return dispatch_request(req, space);
}

std::string tal_seal_service::dispatch_request(request& req, reply_space& space)
{
    const std::string& target = req.target;
    operation_result result;
    result.space = &space;
    reply_logging logging = reply_logging::whole;
    std::string reply;
    // The reply is built inside the guard as well: a large one can fail to
    // be allocated, which then becomes the -2000 reply.
    try {
        // A body that could not be read goes the same way as an action that throws: a
        // param_exception reply.
        if (!req.failure.empty()) throw std::runtime_error(req.failure);
        if (target == "/talctrl") {
            logging = ctrl_api.dispatch(*req.items, result);
        } else if (target == "/talsrvc") {
            logging = srvc_api.dispatch(*req.items, result);
        } else if (target == "/sealstarttask") {
            result.store(ctrl_api.StartSealControl(req.body));
        } else if (target == "/servicestarttask") {
            result.store(srvc_api.StartSealService(req.body));
        } else {
            result.store(seal_errc::target_not_served);
        }
        // An action that built the whole document itself leaves it in result.document; the others
        // leave values for reply_document.
        reply = result.document.empty() ? reply_document(result) : std::move(result.document);
    } catch (const std::exception& e) {
        // Values a failed action stored before throwing are dropped; the space is attached again.
        result = operation_result{};
        result.space = &space;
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
