#pragma once
// How an action set answers the actions of its target: one row per action
// name, compared exactly and in table order; the row reads the action's
// items, calls the set's operation and stores its result by kind, and says
// whether the action may wait for the seal service's lock and whether it
// waits for the sealing process first. An action that does
// no work has no `run`: its row says what it answers.
#include <string>
#include <string_view>
#include <system_error>

#include "app/error_category.h"
#include "server/dispatch_lane.h"
#include "server/operation_result.h"
#include "server/request_items.h"

namespace kelo {

// What an action without work answers, by the kind of result its
// operation would give.
enum class fixed_reply {
    none,        // the action works: its `run` answers
    success,     // an error code of success
    zero,        // the number 0
    empty_text,  // an empty text
};

// How a request is dispatched: its lane, and whether it waits for the
// sealing process to end (up to the idle wait's limit) before it runs.
struct action_route {
    dispatch_lane lane = dispatch_lane::no_service_lock;
    bool waits_for_process = false;
};

template <class Api>
struct action {
    std::string_view name;
    void (*run)(Api& api, request_items& items, operation_result& result);
    dispatch_lane lane = dispatch_lane::service_lock;
    fixed_reply fixed = fixed_reply::none;
    bool waits_for_process = false;
};

// The row's answer: its `run`, or what its fixed reply says.
template <class Api>
void answer(const action<Api>& row, Api& api, request_items& items, operation_result& result)
{
    switch (row.fixed) {
    case fixed_reply::none: row.run(api, items, result); break;
    case fixed_reply::success: result.store(std::error_code()); break;
    case fixed_reply::zero: result.store(0); break;
    case fixed_reply::empty_text: result.store(std::string()); break;
    }
}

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
        answer(*row, api, items, result);
    else
        result.store(seal_errc::action_unknown);
}

}  // namespace kelo
