#pragma once
// The request handler of the local API: turns the target and body of a
// request into one XML reply. One value lives for the whole run and is used
// by reference from every connection; dispatch_request runs on the dispatch
// threads, any number at once, and keeps nothing between calls. Its only
// lock is the start gate of the two start-task requests (see
// task_start_request.h); the seal service does its own locking.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/refusal_summary.h"
#include "server/dispatch_lane.h"
#include "server/reply_budget.h"
#include "server/request_items.h"
#include "server/tal_ctrl_api.h"
#include "server/tal_srvc_api.h"

namespace kelo {

class seal_service;

class tal_seal_service {
public:
    // A request read once: its items (for the action targets) or why they
    // could not be read, and its lane.
    struct request {
        std::string target;
        std::string body;
        std::optional<request_items> items;
        std::string failure;
        // The action's row says it; targets not served and bodies refused
        // before any action need no service lock, start-task requests do.
        dispatch_lane lane = dispatch_lane::no_service_lock;
        // Whether it waits for the sealing process first ("SealGetState",
        // the start-task requests); the dispatcher waits, with no thread
        // held, until process_wait_over.
        bool waits_for_process = false;
    };

    explicit tal_seal_service(std::shared_ptr<seal_service> service);

    // Reads `body` for `target` (already in small letters).
    request parse(std::string target, std::string body) const;

    // Whether a request that waits for the sealing process, waiting since
    // `since`, has waited enough: no process to wait for, or the idle
    // wait's limit has passed. Never blocks.
    bool process_wait_over(std::chrono::steady_clock::time_point since) const;

    // The reply document for a request read by parse. Never throws: every
    // failure becomes a reply. A reply whose size is known before it is
    // built (pictures) holds it in `space` first.
    std::string dispatch_request(request& req, reply_space& space);
    // The same without a bound on the reply, waiting for the process here.
    std::string dispatch_request(const std::string& target, const std::string& body);

private:
    std::shared_ptr<seal_service> service;
    refusal_summary start_refusals;  // bodies that cannot be read, of both sets
    tal_srvc_api srvc_api;
    tal_ctrl_api ctrl_api;
};

}  // namespace kelo
