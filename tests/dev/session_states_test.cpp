// The session's states: from each state the session can reach against the
// simulator, one event, and where the session then stands, with every
// reason an exchange can fail. Each state is reached by events of the same
// table, so a row reads as a path from a new session.
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/error_category.h"
#include "machine_rig.h"
#include "machine_sim/hid_standin.h"

namespace kelo::test {
namespace {

using dev::line_step;
using dev::session_standing;

// Short enough for the rows that wait for a silent machine, long enough for
// a loaded machine's answer to come well inside it.
constexpr int state_timeout_ms = 1000;

constexpr std::uint32_t first_key[2] = {0x01234567, 0x89ABCDEF};
constexpr std::uint32_t second_key[2] = {0x5EA1C0DE, 0x00C0FFEE};

enum class event {
    handshake,                // hand_shake(), answered
    handshake_zero_word,      // hand_shake(), answered with an all-zero device word
    session_rule_under_key,   // the machine key written, then ensure_session()
    key_changed,              // another machine key written
    key_held,                 // the machine key written, nothing sent
    device_expected,          // the session told the simulator's device id
    other_machine_answers,    // ensure_session(), answered by a machine of another device id
    command,                  // read_status(), answered
    device_status,            // read_status(), its next answer a refusal
    // The failures: out of step the request's handshake takes the fault.
    command_times_out,        // read_status(), its next answer never comes
    handshake_times_out,      // hand_shake(), no answer
    session_rule_times_out,   // ensure_session(), its handshake unanswered (a reopen's vetting)
    command_bad_frame,        // read_status(), its next answer with wrong check bytes
    handshake_bad_frame,      // hand_shake(), answered with wrong check bytes
    line_fails,               // read_status(), the link's read fails (HID library error)
    nothing_sent,             // read_status(), the link's write moves nothing
};

const char* event_name(event e)
{
    switch (e) {
    case event::handshake: return "handshake";
    case event::handshake_zero_word: return "handshake_zero_word";
    case event::session_rule_under_key: return "session_rule_under_key";
    case event::key_changed: return "key_changed";
    case event::key_held: return "key_held";
    case event::device_expected: return "device_expected";
    case event::other_machine_answers: return "other_machine_answers";
    case event::command: return "command";
    case event::device_status: return "device_status";
    case event::command_times_out: return "command_times_out";
    case event::handshake_times_out: return "handshake_times_out";
    case event::session_rule_times_out: return "session_rule_times_out";
    case event::command_bad_frame: return "command_bad_frame";
    case event::handshake_bad_frame: return "handshake_bad_frame";
    case event::line_fails: return "line_fails";
    case event::nothing_sent: return "nothing_sent";
    }
    return "?";
}

// Only the HID stand-in can make the link itself fail.
bool needs_hid(event e)
{
    return e == event::line_fails || e == event::nothing_sent;
}

void apply(event e, machine_rig& rig, dev::protocol_session& session)
{
    std::uint8_t status = 0;
    switch (e) {
    case event::handshake:
        EXPECT_FALSE(session.hand_shake());
        return;
    case event::handshake_zero_word: {
        sim::identity zero;
        zero.device_word = {};
        rig.machine.set_identity(zero);
        EXPECT_FALSE(session.hand_shake());
        rig.machine.set_identity(sim::identity{});
        return;
    }
    case event::session_rule_under_key:
        rig.machine.set_machine_key(first_key[0], first_key[1]);
        session.set_machine_key(first_key[0], first_key[1]);
        EXPECT_FALSE(session.ensure_session());
        return;
    case event::key_changed:
        rig.machine.set_machine_key(second_key[0], second_key[1]);
        session.set_machine_key(second_key[0], second_key[1]);
        return;
    case event::key_held:
        rig.machine.set_machine_key(first_key[0], first_key[1]);
        session.set_machine_key(first_key[0], first_key[1]);
        return;
    case event::device_expected:
        session.expect_device(rig.machine.current_identity().device_id);
        return;
    case event::other_machine_answers: {
        const sim::identity own = rig.machine.current_identity();
        sim::identity other = own;
        other.device_id = own.device_id + 1;
        rig.machine.set_identity(other);
        EXPECT_EQ(session.ensure_session(), seal_error(-1099));
        rig.machine.set_identity(own);
        return;
    }
    case event::command:
        EXPECT_FALSE(session.read_status(status));
        EXPECT_EQ(status, rig.machine.state().status_byte);
        return;
    case event::device_status:
        rig.machine.inject(sim::faults::status(0xFFFF0042));
        EXPECT_EQ(session.read_status(status), device_status(0xFFFF0042));
        return;
    case event::command_times_out:
        rig.machine.inject(sim::faults::silent());
        EXPECT_TRUE(session.read_status(status));
        return;
    case event::handshake_times_out:
        rig.machine.inject(sim::faults::silent());
        EXPECT_TRUE(session.hand_shake());
        return;
    case event::session_rule_times_out:
        rig.machine.inject(sim::faults::silent());
        EXPECT_TRUE(session.ensure_session());
        return;
    case event::command_bad_frame:
        rig.machine.inject(sim::faults::bad_check());
        EXPECT_TRUE(session.read_status(status));
        return;
    case event::handshake_bad_frame:
        rig.machine.inject(sim::faults::bad_check());
        EXPECT_TRUE(session.hand_shake());
        return;
    case event::line_fails:
        kelo_hid_standin_force_waiting_read(-1, 1);
        EXPECT_TRUE(session.read_status(status));
        kelo_hid_standin_force_waiting_read(0, 0);
        return;
    case event::nothing_sent:
        kelo_hid_standin_force_write(0, 1);
        EXPECT_TRUE(session.read_status(status));
        kelo_hid_standin_force_write(0, 0);
        return;
    }
}

struct state {
    session_standing standing;
    line_step step;
    bool device_open = true;
};

std::ostream& operator<<(std::ostream& os, const state& s)
{
    static const char* const standings[] = {"fresh", "identified", "keyed", "dropped"};
    static const char* const steps[] = {"in_step", "answer_owed", "handshake_owed"};
    return os << standings[static_cast<int>(s.standing)] << "/" << steps[static_cast<int>(s.step)]
              << (s.device_open ? "" : "/closed");
}

bool operator==(const state& a, const state& b)
{
    return a.standing == b.standing && a.step == b.step && a.device_open == b.device_open;
}

state state_of(const dev::protocol_session& session)
{
    return {session.standing(), session.step(), session.device_open()};
}

// A state and the events that reach it from a new session.
struct start {
    const char* name;
    std::vector<event> path;
    state reached;
};

const start fresh{"fresh", {}, {session_standing::fresh, line_step::in_step}};
const start identified{"identified", {event::handshake}, {session_standing::identified, line_step::in_step}};
const start keyed{"keyed", {event::session_rule_under_key}, {session_standing::keyed, line_step::in_step}};
const start fresh_answer_owed{
    "fresh_answer_owed", {event::command_times_out}, {session_standing::fresh, line_step::answer_owed}};
const start fresh_handshake_owed{
    "fresh_handshake_owed", {event::handshake_times_out}, {session_standing::fresh, line_step::handshake_owed}};
// The task's key written into a new session before anything is sent, as a
// reopened machine's session gets it.
const start fresh_holding_key{"fresh_holding_key", {event::key_held}, {session_standing::fresh, line_step::in_step}};
// A reopened machine's session whose vetting handshake went unanswered.
const start vetting_timed_out{"vetting_timed_out",
                              {event::device_expected, event::key_held, event::session_rule_times_out},
                              {session_standing::fresh, line_step::handshake_owed}};
const start dropped_in_step{"dropped_in_step",
                            {event::session_rule_under_key, event::key_changed},
                            {session_standing::dropped, line_step::in_step}};
const start dropped_answer_owed{"dropped_answer_owed",
                                {event::session_rule_under_key, event::command_times_out},
                                {session_standing::dropped, line_step::answer_owed}};
// The handshake of the next request times out too.
const start dropped_handshake_owed{"dropped_handshake_owed",
                                   {event::session_rule_under_key, event::command_times_out, event::command_times_out},
                                   {session_standing::dropped, line_step::handshake_owed}};

struct transition {
    const char* name;
    start from;
    event what;
    state to;
};

void PrintTo(const transition& t, std::ostream* os)
{
    *os << t.name;
}

constexpr auto fresh_s = session_standing::fresh;
constexpr auto identified_s = session_standing::identified;
constexpr auto keyed_s = session_standing::keyed;
constexpr auto dropped_s = session_standing::dropped;
constexpr auto in_step = line_step::in_step;
constexpr auto answer_owed = line_step::answer_owed;
constexpr auto handshake_owed = line_step::handshake_owed;

const transition transitions[] = {
    // A new session.
    {"fresh_handshake", fresh, event::handshake, {identified_s, in_step}},
    {"fresh_handshake_zero_word", fresh, event::handshake_zero_word, {fresh_s, in_step}},
    {"fresh_session_rule_under_key", fresh, event::session_rule_under_key, {keyed_s, in_step}},
    {"fresh_key_changed", fresh, event::key_changed, {fresh_s, in_step}},
    {"fresh_command", fresh, event::command, {fresh_s, in_step}},
    {"fresh_command_times_out", fresh, event::command_times_out, {fresh_s, answer_owed}},
    {"fresh_handshake_times_out", fresh, event::handshake_times_out, {fresh_s, handshake_owed}},
    {"fresh_command_bad_frame", fresh, event::command_bad_frame, {fresh_s, answer_owed}},
    {"fresh_handshake_bad_frame", fresh, event::handshake_bad_frame, {fresh_s, handshake_owed}},
    {"fresh_line_fails", fresh, event::line_fails, {fresh_s, in_step, false}},
    {"fresh_nothing_sent", fresh, event::nothing_sent, {fresh_s, in_step}},
    // A new session holding the task's key: any handshake derives the key
    // words, so that it never speaks under the zero words.
    {"fresh_holding_key_handshake", fresh_holding_key, event::handshake, {keyed_s, in_step}},
    {"fresh_holding_key_session_rule_times_out", fresh_holding_key, event::session_rule_times_out,
     {fresh_s, handshake_owed}},
    // After it, only the expected machine takes the key.
    {"vetting_timed_out_other_machine_answers", vetting_timed_out, event::other_machine_answers,
     {fresh_s, in_step}},
    {"vetting_timed_out_session_rule_under_key", vetting_timed_out, event::session_rule_under_key,
     {keyed_s, in_step}},
    // Identified by a handshake alone.
    {"identified_command", identified, event::command, {identified_s, in_step}},
    {"identified_device_status", identified, event::device_status, {identified_s, in_step}},
    {"identified_key_changed", identified, event::key_changed, {dropped_s, in_step}},
    {"identified_session_rule_under_key", identified, event::session_rule_under_key, {keyed_s, in_step}},
    {"identified_command_times_out", identified, event::command_times_out, {dropped_s, answer_owed}},
    // Keyed, as a task's session stands.
    {"keyed_command", keyed, event::command, {keyed_s, in_step}},
    {"keyed_device_status", keyed, event::device_status, {keyed_s, in_step}},
    {"keyed_handshake", keyed, event::handshake, {keyed_s, in_step}},
    {"keyed_handshake_zero_word", keyed, event::handshake_zero_word, {dropped_s, in_step}},
    {"keyed_key_changed", keyed, event::key_changed, {dropped_s, in_step}},
    {"keyed_command_times_out", keyed, event::command_times_out, {dropped_s, answer_owed}},
    {"keyed_handshake_times_out", keyed, event::handshake_times_out, {dropped_s, handshake_owed}},
    {"keyed_command_bad_frame", keyed, event::command_bad_frame, {dropped_s, answer_owed}},
    {"keyed_handshake_bad_frame", keyed, event::handshake_bad_frame, {dropped_s, handshake_owed}},
    {"keyed_line_fails", keyed, event::line_fails, {dropped_s, in_step, false}},
    {"keyed_nothing_sent", keyed, event::nothing_sent, {dropped_s, in_step}},
    // Out of step before the session ever stood.
    {"fresh_answer_owed_command", fresh_answer_owed, event::command, {identified_s, in_step}},
    {"fresh_answer_owed_handshake", fresh_answer_owed, event::handshake, {identified_s, in_step}},
    {"fresh_handshake_owed_handshake", fresh_handshake_owed, event::handshake, {identified_s, in_step}},
    {"fresh_handshake_owed_handshake_times_out", fresh_handshake_owed, event::handshake_times_out,
     {fresh_s, handshake_owed}},
    // Dropped, the line in step: the session rule or a handshake starts the
    // session again.
    {"dropped_in_step_handshake", dropped_in_step, event::handshake, {keyed_s, in_step}},
    {"dropped_in_step_session_rule_under_key", dropped_in_step, event::session_rule_under_key, {keyed_s, in_step}},
    {"dropped_in_step_handshake_zero_word", dropped_in_step, event::handshake_zero_word, {dropped_s, in_step}},
    {"dropped_in_step_nothing_sent", dropped_in_step, event::nothing_sent, {dropped_s, in_step}},
    {"dropped_in_step_line_fails", dropped_in_step, event::line_fails, {dropped_s, in_step, false}},
    // Dropped with an answer owed: the request's handshake reads past it.
    {"dropped_answer_owed_command", dropped_answer_owed, event::command, {keyed_s, in_step}},
    {"dropped_answer_owed_device_status", dropped_answer_owed, event::device_status, {dropped_s, answer_owed}},
    {"dropped_answer_owed_command_times_out", dropped_answer_owed, event::command_times_out,
     {dropped_s, handshake_owed}},
    {"dropped_answer_owed_command_bad_frame", dropped_answer_owed, event::command_bad_frame,
     {dropped_s, handshake_owed}},
    {"dropped_answer_owed_line_fails", dropped_answer_owed, event::line_fails, {dropped_s, answer_owed, false}},
    {"dropped_answer_owed_nothing_sent", dropped_answer_owed, event::nothing_sent, {dropped_s, answer_owed}},
    // Dropped with a handshake's answer owed.
    {"dropped_handshake_owed_command", dropped_handshake_owed, event::command, {keyed_s, in_step}},
    {"dropped_handshake_owed_handshake", dropped_handshake_owed, event::handshake, {keyed_s, in_step}},
    {"dropped_handshake_owed_command_times_out", dropped_handshake_owed, event::command_times_out,
     {dropped_s, handshake_owed}},
    {"dropped_handshake_owed_command_bad_frame", dropped_handshake_owed, event::command_bad_frame,
     {dropped_s, handshake_owed}},
    {"dropped_handshake_owed_line_fails", dropped_handshake_owed, event::line_fails,
     {dropped_s, handshake_owed, false}},
    {"dropped_handshake_owed_nothing_sent", dropped_handshake_owed, event::nothing_sent,
     {dropped_s, handshake_owed}},
};

// Every row over both transports, except where only the HID stand-in can
// make the link fail.
std::vector<std::tuple<transport, transition>> cases()
{
    std::vector<std::tuple<transport, transition>> out;
    for (const transition& t : transitions) {
        bool hid_only = needs_hid(t.what);
        for (event e : t.from.path) hid_only = hid_only || needs_hid(e);
        if (!hid_only) out.emplace_back(transport::pty, t);
        out.emplace_back(transport::hid, t);
    }
    return out;
}

class SessionStates : public ::testing::TestWithParam<std::tuple<transport, transition>> {
protected:
    void TearDown() override
    {
        kelo_hid_standin_force_write(0, 0);
        kelo_hid_standin_force_waiting_read(0, 0);
    }
};

TEST_P(SessionStates, OneEventLeadsToItsState)
{
    const auto& [kind, t] = GetParam();
    machine_rig rig(kind);
    dev::protocol_session session(rig.open_device(state_timeout_ms));
    for (event e : t.from.path) {
        SCOPED_TRACE(event_name(e));
        apply(e, rig, session);
    }
    ASSERT_EQ(state_of(session), t.from.reached) << "start " << t.from.name;
    apply(t.what, rig, session);
    EXPECT_EQ(state_of(session), t.to);
    EXPECT_EQ(session.established(),
              t.to.standing == session_standing::identified || t.to.standing == session_standing::keyed);
    EXPECT_EQ(session.dropped(), t.to.standing == session_standing::dropped);
}

INSTANTIATE_TEST_SUITE_P(, SessionStates, ::testing::ValuesIn(cases()), [](const auto& info) {
    return transport_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
});

}  // namespace
}  // namespace kelo::test
