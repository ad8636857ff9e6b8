#pragma once
// How an action set answers the actions of its target: one row per action
// name, compared exactly and in table order; the row reads the action's
// items, calls the set's operation and stores its result by kind, and says
// whether the action may wait for the seal service's lock.
#include <string>
#include <string_view>

#include "app/error_category.h"
#include "server/dispatch_lane.h"
#include "server/operation_result.h"
#include "server/request_items.h"

namespace kelo {

template <class Api>
struct action {
    std::string_view name;
    void (*run)(Api& api, request_items& items, operation_result& result);
    dispatch_lane lane = dispatch_lane::service_lock;
};

// The row named `name`, or nullptr.
template <class Api, class Table>
const action<Api>* find_action(const Table& table, const std::string& name)
{
    for (const action<Api>& row : table)
        if (row.name == name) return &row;
    return nullptr;
}

// Runs the row named by the item "action"; -3001 when no row has that name.
template <class Api, class Table>
void run_action(Api& api, const Table& table, request_items& items, operation_result& result)
{
    if (const action<Api>* row = find_action<Api>(table, items.text("action")))
        row->run(api, items, result);
    else
        result.store(seal_errc::action_unknown);
}

}  // namespace kelo
