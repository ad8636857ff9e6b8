// Where an HTTP connection's reading stands: from each state, each event
// the connection meets there, and where it then stands. Every pair not in
// the table leaves the state as it is.
#include "server/http_read_state.h"

#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace kelo {
namespace {

const char* state_name(read_state s)
{
    switch (s) {
    case read_state::idle: return "idle";
    case read_state::reading: return "reading";
    case read_state::dispatching: return "dispatching";
    case read_state::upgrade_waiting: return "upgrade_waiting";
    case read_state::ended: return "ended";
    case read_state::reading_last: return "reading_last";
    case read_state::dispatching_last: return "dispatching_last";
    }
    return "?";
}

const char* event_name(read_event e)
{
    switch (e) {
    case read_event::read_started: return "read_started";
    case read_event::read_cut: return "read_cut";
    case read_event::read_failed: return "read_failed";
    case read_event::answered: return "answered";
    case read_event::dispatch_begun: return "dispatch_begun";
    case read_event::dispatch_over: return "dispatch_over";
    case read_event::upgrade_read: return "upgrade_read";
    case read_event::upgraded: return "upgraded";
    case read_event::write_failed: return "write_failed";
    }
    return "?";
}

constexpr read_state all_states[] = {
    read_state::idle,  read_state::reading,      read_state::dispatching,     read_state::upgrade_waiting,
    read_state::ended, read_state::reading_last, read_state::dispatching_last,
};
constexpr read_event all_events[] = {
    read_event::read_started,  read_event::read_cut,     read_event::read_failed,
    read_event::answered,      read_event::dispatch_begun, read_event::dispatch_over,
    read_event::upgrade_read,  read_event::upgraded,     read_event::write_failed,
};

struct move_row {
    read_state from;
    read_event event;
    read_state to;
};

using s = read_state;
using e = read_event;

const move_row moves[] = {
    // A new connection reads; a request is answered at once, handed to the
    // pool, or upgraded.
    {s::idle, e::read_started, s::reading},
    {s::reading, e::answered, s::idle},
    {s::reading, e::dispatch_begun, s::dispatching},
    {s::dispatching, e::dispatch_over, s::idle},
    {s::reading, e::upgrade_read, s::upgrade_waiting},
    {s::upgrade_waiting, e::upgraded, s::ended},
    // The read ends otherwise: by the deadline, or the client's side ends.
    {s::reading, e::read_cut, s::idle},
    {s::reading, e::read_failed, s::ended},
    // The peer is gone (a write failed): what is under way ends, nothing is
    // read after it.
    {s::idle, e::write_failed, s::ended},
    {s::reading, e::write_failed, s::reading_last},
    {s::dispatching, e::write_failed, s::dispatching_last},
    {s::reading_last, e::answered, s::ended},
    {s::reading_last, e::dispatch_begun, s::dispatching_last},
    {s::reading_last, e::upgrade_read, s::upgrade_waiting},
    {s::reading_last, e::read_cut, s::ended},
    {s::reading_last, e::read_failed, s::ended},
    {s::dispatching_last, e::dispatch_over, s::ended},
};

TEST(HttpReadStates, EachEventMovesAsTheTableSays)
{
    std::set<std::pair<read_state, read_event>> listed;
    for (const move_row& row : moves) {
        SCOPED_TRACE(std::string(state_name(row.from)) + " + " + event_name(row.event));
        EXPECT_EQ(state_name(after(row.from, row.event)), std::string(state_name(row.to)));
        listed.insert({row.from, row.event});
    }
    for (read_state from : all_states) {
        for (read_event event : all_events) {
            if (listed.count({from, event}) != 0) continue;
            SCOPED_TRACE(std::string(state_name(from)) + " + " + event_name(event));
            EXPECT_EQ(state_name(after(from, event)), std::string(state_name(from)));
        }
    }
}

// Whether a dispatch runs (the deadline waits for it) and whether anything
// more is read, for each state.
struct query_row {
    read_state state;
    bool dispatch;
    bool over;
};

TEST(HttpReadStates, QueriesOfEachState)
{
    const query_row rows[] = {
        {s::idle, false, false},
        {s::reading, false, false},
        {s::dispatching, true, false},
        {s::upgrade_waiting, false, true},
        {s::ended, false, true},
        {s::reading_last, false, true},
        {s::dispatching_last, true, true},
    };
    for (const query_row& row : rows) {
        SCOPED_TRACE(state_name(row.state));
        EXPECT_EQ(dispatch_running(row.state), row.dispatch);
        EXPECT_EQ(reading_over(row.state), row.over);
    }
}

}  // namespace
}  // namespace kelo
