#pragma once
// Where an HTTP connection's reading stands (http_session.h): one state
// rather than four flags, so that only the stands the connection means can
// be held, and what moves it from one to the next as one table.

namespace kelo {

enum class read_state {
    idle,              // no read under way; the next starts once the answers leave room
    reading,           // a request is being read
    dispatching,       // a POST runs on the dispatch pool; nothing is read meanwhile
    upgrade_waiting,   // an upgrade was read: it takes the socket once the answers before it are written
    ended,             // nothing more is read: the client's side ended, or the peer is gone
    reading_last,      // the peer went while a request was being read: nothing is read after it
    dispatching_last,  // the peer went during a dispatch: its answer is still made, nothing is read after it
};

enum class read_event {
    read_started,    // a read begins
    read_cut,        // the read ended by the deadline
    read_failed,     // the client's side ended, or the read failed
    answered,        // a request read and answered at once
    dispatch_begun,  // a request read and handed to the dispatch pool
    dispatch_over,   // the dispatch's answer came back
    upgrade_read,    // an upgrade request read
    upgraded,        // the socket handed over to a WebSocket session
    write_failed,    // writing an answer failed: the peer is gone
};

// The state after `event`; an event that does not happen in `state` leaves
// it as it is.
constexpr read_state after(read_state state, read_event event)
{
    using s = read_state;
    switch (event) {
    case read_event::read_started:
        return state == s::idle ? s::reading : state;
    case read_event::read_cut:
        if (state == s::reading) return s::idle;
        return state == s::reading_last ? s::ended : state;
    case read_event::read_failed:
        return state == s::reading || state == s::reading_last ? s::ended : state;
    case read_event::answered:
        if (state == s::reading) return s::idle;
        return state == s::reading_last ? s::ended : state;
    case read_event::dispatch_begun:
        if (state == s::reading) return s::dispatching;
        return state == s::reading_last ? s::dispatching_last : state;
    case read_event::dispatch_over:
        if (state == s::dispatching) return s::idle;
        return state == s::dispatching_last ? s::ended : state;
    case read_event::upgrade_read:
        return state == s::reading || state == s::reading_last ? s::upgrade_waiting : state;
    case read_event::upgraded:
        return state == s::upgrade_waiting ? s::ended : state;
    case read_event::write_failed:
        switch (state) {
        case s::idle: return s::ended;
        case s::reading: return s::reading_last;
        case s::dispatching: return s::dispatching_last;
        default: return state;
        }
    }
    return state;
}

// Whether a dispatch runs, which the deadline waits for.
constexpr bool dispatch_running(read_state state)
{
    return state == read_state::dispatching || state == read_state::dispatching_last;
}

// Whether nothing more will be read from the client.
constexpr bool reading_over(read_state state)
{
    return state == read_state::ended || state == read_state::upgrade_waiting || state == read_state::reading_last ||
           state == read_state::dispatching_last;
}

}  // namespace kelo
