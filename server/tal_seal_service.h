#pragma once
// The request handler of the local API: turns the target and body of a
// request into one XML reply. One value lives for the whole run and is used
// by reference from every connection; dispatch_request runs on the dispatch
// threads, any number at once, and keeps nothing between calls. Its only
// lock is the start gate of the two start-task requests (see
// task_start_request.h); the seal service does its own locking.
#include <memory>
#include <mutex>
#include <string>

#include "server/dispatch_lane.h"
#include "server/tal_ctrl_api.h"
#include "server/tal_srvc_api.h"

namespace kelo {

class seal_service;

class tal_seal_service {
public:
    explicit tal_seal_service(std::shared_ptr<seal_service> service);

    // The reply document for `target` (already in small letters) and `body`.
    // Never throws: every failure becomes a reply.
    std::string dispatch_request(const std::string& target, const std::string& body);

    // The lane of a request: quick for the actions that never wait for the
    // seal service's lock ("SealGetState", "SealGetVersion"), for targets
    // not served and for bodies refused before any action; service for
    // everything else. Reads the body as dispatch_request does.
    dispatch_lane lane(const std::string& target, const std::string& body) const;

private:
    std::shared_ptr<seal_service> service;
    std::mutex start_gate;
    tal_srvc_api srvc_api;
    tal_ctrl_api ctrl_api;
};

}  // namespace kelo
