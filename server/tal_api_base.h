#pragma once
// The common base of the two action sets of the local API: the actions that
// both sets answer and the road of a start-task request. Each set keeps its
// own pointer to the seal service, through which its operations reach the
// machine. Operations run on the dispatch threads, any number at once; the
// sets hold no state of their own and rely on the seal service's locking
// and on the task's life's gate (task_start_request.h).
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "app/refusal_summary.h"
#include "server/action_table.h"
#include "server/dispatch_lane.h"
#include "server/operation_result.h"
#include "server/request_items.h"

namespace kelo {

class seal_service;

// How the dispatcher logs a reply: whole, or (for file contents in Base64,
// which would fill the never-deleted log with pictures) by its size.
enum class reply_logging { whole, size_only };

class tal_api_base {
public:
    // `start_refusals` outlives the set and is shared by both sets.
    tal_api_base(std::shared_ptr<seal_service> service, refusal_summary& start_refusals)
        : service(std::move(service)), start_refusals(start_refusals)
    {
    }

    std::error_code SealShowWindow();
    int SealGetMachineID();
    std::error_code SealOpenDoor();
    int SealGetState();
    std::string SealGetLastSealInfo();
    int SealRelease();

protected:
    // Runs the shared action `name`; false when no shared action has it.
    bool dispatch_shared(const std::string& name, request_items& items, operation_result& result);
    // The route of the shared action `name`; false when no shared action
    // has it.
    bool shared_route(const std::string& name, action_route& route) const;
    // The route of the action that the item "action" names, a shared one or
    // one of the set's `own` table; an unknown action is answered -3001 at
    // once, without the lock.
    template <class Api, class Table>
    action_route route_in(const Table& own, request_items& items) const
    {
        const std::string name = items.text("action");
        action_route route;
        if (shared_route(name, route)) return route;
        if (const action<Api>* row = find_action<Api>(own, name)) return {row->lane, row->waits_for_process};
        return route;
    }
    // The start-task road for a task of `mode`, logging under `name`:
    // serve_start_request on this API's service and refusal log.
    std::error_code start_task_request(const char* name, const std::string& body, int mode);

    std::shared_ptr<seal_service> service;
    refusal_summary& start_refusals;
};

}  // namespace kelo
