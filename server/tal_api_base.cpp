/*
 * Answers the actions that both action sets of the local API share, from one table that pairs each
 * action name with a handler storing the operation's outcome in the result. dispatch_shared runs
 * the handler for a name found in the table. shared_route reads the same row's lane and
 * waits_for_process flag, so a request can be routed before it runs. Each operation forwards to
 * the seal service.
 */
#include "server/tal_api_base.h"

#include "app/error_category.h"
#include "server/action_table.h"
#include "server/task_start_request.h"
#include "service/seal_service.h"

namespace kelo {
namespace {

using row = action<tal_api_base>;

// Of the rows here, only SealGetState names a lane, no_service_lock, and sets the trailing flag
// that shared_route copies as waits_for_process.
const row shared_actions[] = {
    {"SealShowWindow",
     [](tal_api_base& api, request_items&, operation_result& result) { result.store(api.SealShowWindow()); }},
    {"SealOpenDoor",
     [](tal_api_base& api, request_items&, operation_result& result) { result.store(api.SealOpenDoor()); }},
    {"SealGetState",
     [](tal_api_base& api, request_items&, operation_result& result) { result.store(api.SealGetState()); },
     dispatch_lane::no_service_lock, fixed_reply::none, true},
    {"SealGetMachineID",
     [](tal_api_base& api, request_items&, operation_result& result) { result.store(api.SealGetMachineID()); }},
    {"SealGetLastSealInfo",
     [](tal_api_base& api, request_items&, operation_result& result) { result.store(api.SealGetLastSealInfo()); }},
    // No device list is kept: none is ever found.
    {"SealAllDevice",
     [](tal_api_base&, request_items&, operation_result& result) { result.store(seal_errc::seal_no_found); }},
    {"SealRelease",
     [](tal_api_base& api, request_items&, operation_result& result) { result.store(api.SealRelease()); }},
};

}  // namespace

bool tal_api_base::dispatch_shared(const std::string& name, request_items& items, operation_result& result)
{
    const row* r = find_action<tal_api_base>(shared_actions, name);
    // False lets the set's own table be searched next.
    if (r == nullptr) return false;
    answer(*r, *this, items, result);
    return true;
}

bool tal_api_base::shared_route(const std::string& name, action_route& route) const
{
    const row* r = find_action<tal_api_base>(shared_actions, name);
    if (r == nullptr) return false;
    // On an unknown name, route is left untouched, so route_in's default route answers it.
    route = {r->lane, r->waits_for_process};
    return true;
}

std::error_code tal_api_base::start_task_request(const char* name, const std::string& body, int mode)
{
    // Both sets share start_refusals, so refusals from either set are summed in one log.
    return serve_start_request(*service, start_refusals, name, body, mode);
}

std::error_code tal_api_base::SealShowWindow()
{
    return service->start().start_task();
}

int tal_api_base::SealGetMachineID()
{
    return service->machine().get_machine_id();
}

std::error_code tal_api_base::SealOpenDoor()
{
    return service->machine().open_paper_door();
}

int tal_api_base::SealGetState()
{
    // The request has waited for the process before it ran.
    return service->life().state();
}

std::string tal_api_base::SealGetLastSealInfo()
{
    return service->machine().read_last_seal_info();
}

int tal_api_base::SealRelease()
{
    // The reply is 0 whatever release_device does.
    service->machine().release_device();
    return 0;
}

}  // namespace kelo
