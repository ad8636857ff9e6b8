// A machine that misbehaves once: every later answer still belongs to its
// own request, the session starts afresh, and a failed line is closed so
// that its owner opens it again. Over the pseudo-terminal and the HID
// stand-in.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/error_category.h"
#include "machine_rig.h"
#include "machine_sim/hid_standin.h"
#include "support/case_name.h"

namespace kelo::test {
namespace {

using namespace std::chrono_literals;

// Each address holds its own pattern, so a block read that gets another
// request's answer shows it.
constexpr int addresses[] = {1024, 1056, 2528, 4096, 4128};

std::vector<std::uint8_t> pattern_at(int address)
{
    std::vector<std::uint8_t> v(32);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(address / 32 + i * 5);
    return v;
}

struct fault_case {
    const char* name;
    std::function<sim::answer_fault()> fault;
};

void PrintTo(const fault_case& c, std::ostream* os)
{
    *os << c.name;
}

const fault_case fault_cases[] = {
    // Arrives after the read time-out of the session (1.5 s).
    {"late_answer", [] { return sim::faults::late(2300ms); }},
    {"bad_check_bytes", [] { return sim::faults::bad_check(); }},
    {"truncated_answer", [] { return sim::faults::truncated(3); }},
};

class AfterAFault : public ::testing::TestWithParam<std::tuple<transport, fault_case>> {
protected:
    void SetUp() override
    {
        rig_ = std::make_unique<machine_rig>(std::get<0>(GetParam()));
        for (int a : addresses) rig_->machine.load_memory(static_cast<std::size_t>(a), pattern_at(a));
        session_ = std::make_unique<dev::protocol_session>(rig_->open_device(1500));
        ASSERT_FALSE(session_->ensure_session());
    }

    std::unique_ptr<machine_rig> rig_;
    std::unique_ptr<dev::protocol_session> session_;
};

TEST_P(AfterAFault, EveryAnswerBelongsToItsOwnRequestAndTheDoorCommandReachesTheMachine)
{
    rig_->machine.inject(std::get<1>(GetParam()).fault());
    std::vector<std::uint8_t> out(32, 0xCC);
    EXPECT_TRUE(session_->read_block(out.data(), addresses[0], 32));
    EXPECT_FALSE(session_->established());

    for (int a : addresses) {
        SCOPED_TRACE(a);
        std::fill(out.begin(), out.end(), 0xCC);
        ASSERT_FALSE(session_->read_memory(out.data(), a, 32));
        EXPECT_EQ(out, pattern_at(a));
    }
    ASSERT_FALSE(session_->switch_paper_door(dev::switch_open));
    EXPECT_EQ(rig_->machine.state().status_byte & 0x20, 0);
    const auto log = rig_->machine.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().type, 0x11);
    EXPECT_EQ(log.back().status, 0u);
    // The session started afresh with one handshake after the fault.
    const auto types = types_of(log);
    EXPECT_EQ(std::count(types.begin(), types.end(), 0x61), 2);
}

INSTANTIATE_TEST_SUITE_P(, AfterAFault,
                         ::testing::Combine(::testing::Values(transport::pty, transport::hid),
                                            ::testing::ValuesIn(fault_cases)),
                         [](const auto& info) {
                             return transport_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// A device status word is an answer in step: the session stays.
TEST(AfterADeviceStatus, TheSessionStaysEstablished)
{
    machine_rig rig(transport::hid);
    dev::protocol_session session(rig.open_device(1500));
    ASSERT_FALSE(session.ensure_session());
    rig.machine.inject(sim::faults::status(0xFFFF0042));
    std::uint8_t status = 0;
    EXPECT_EQ(session.read_status(status), device_status(0xFFFF0042));
    EXPECT_TRUE(session.established());
    EXPECT_TRUE(session.device()->is_open());
}

// ------------------------------------------------------------ short answers

struct short_case {
    const char* name;
    std::function<std::error_code(dev::protocol_session&, std::uint16_t&)> read;
    std::size_t missing;  // data bytes the answer lacks
};

void PrintTo(const short_case& c, std::ostream* os)
{
    *os << c.name;
}

// A one-byte read, its output widened so that one table holds every reader.
std::function<std::error_code(dev::protocol_session&, std::uint16_t&)> byte_read(
    std::error_code (dev::protocol_session::*read)(std::uint8_t&))
{
    return [read](dev::protocol_session& s, std::uint16_t& out) {
        std::uint8_t b = static_cast<std::uint8_t>(out);
        const std::error_code ec = (s.*read)(b);
        out = b;
        return ec;
    };
}

const short_case short_cases[] = {
    {"read_status_without_data", byte_read(&dev::protocol_session::read_status), 1},
    {"read_flags_without_data", byte_read(&dev::protocol_session::read_flags), 1},
    {"read_word_with_one_byte", [](dev::protocol_session& s, std::uint16_t& out) { return s.read_word(out); }, 1},
    {"read_word_without_data", [](dev::protocol_session& s, std::uint16_t& out) { return s.read_word(out); }, 2},
};

class ShortAnswer : public ::testing::TestWithParam<std::tuple<transport, short_case>> {};

TEST_P(ShortAnswer, GivesCode3AndNoValue)
{
    const short_case& c = std::get<1>(GetParam());
    machine_rig rig(std::get<0>(GetParam()));
    // The machine reports a value whose check bytes would differ from it.
    rig.machine.modify([](sim::machine_state& s) {
        s.status_byte = 0x10;
        s.flag_byte = 0x02;
        s.word = 0x1234;
    });
    dev::protocol_session session(rig.open_device(1500));
    ASSERT_FALSE(session.ensure_session());
    rig.machine.inject(sim::faults::short_data(c.missing));
    std::uint16_t out = 0xAB;
    EXPECT_EQ(c.read(session, out), protocol_error(3));
    EXPECT_EQ(out, 0xAB);
    // The next read of the same kind, whole, gives the value.
    out = 0xAB;
    EXPECT_FALSE(c.read(session, out));
    EXPECT_NE(out, 0xAB);
}

INSTANTIATE_TEST_SUITE_P(, ShortAnswer,
                         ::testing::Combine(::testing::Values(transport::pty, transport::hid),
                                            ::testing::ValuesIn(short_cases)),
                         [](const auto& info) {
                             return transport_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ------------------------------------------------------------ a short answer, then another caller

// One reading command as a value; `value` is what the machine reports.
struct reading {
    std::function<std::error_code(dev::protocol_session&, std::uint64_t&)> read;
    std::uint64_t value;
};

reading read_byte(std::error_code (dev::protocol_session::*read)(std::uint8_t&), std::uint8_t value)
{
    return {[read](dev::protocol_session& s, std::uint64_t& out) {
                std::uint8_t b = 0;
                const std::error_code ec = (s.*read)(b);
                if (!ec) out = b;
                return ec;
            },
            value};
}

reading read_status_of(std::uint8_t value)
{
    return read_byte(&dev::protocol_session::read_status, value);
}

struct short_then_second_case {
    const char* name;
    reading first;          // gets a short answer, its whole one following
    std::size_t missing;    // the data bytes of its whole answer: none is left
    reading second;         // from another thread at once
};

void PrintTo(const short_then_second_case& c, std::ostream* os)
{
    *os << c.name;
}

constexpr std::uint8_t rig_status = 0x31;
constexpr std::uint8_t rig_flags = 0x02;
constexpr std::uint16_t rig_word = 0x1234;
constexpr std::uint64_t rig_tag = 0x0807060504030201u;

const short_then_second_case short_then_second_cases[] = {
    {"read_status", read_status_of(rig_status), 1, read_byte(&dev::protocol_session::read_flags, rig_flags)},
    {"read_flags", read_byte(&dev::protocol_session::read_flags, rig_flags), 1, read_status_of(rig_status)},
    {"read_word",
     {[](dev::protocol_session& s, std::uint64_t& out) {
          std::uint16_t w = 0;
          const std::error_code ec = s.read_word(w);
          if (!ec) out = w;
          return ec;
      },
      rig_word},
     2, read_status_of(rig_status)},
    {"read_rfid",
     {[](dev::protocol_session& s, std::uint64_t& out) {
          std::vector<std::uint64_t> tags;
          const std::error_code ec = s.read_rfid(tags);
          if (!ec) out = tags.at(0);
          return ec;
      },
      rig_tag},
     1 + 6 * 8, read_status_of(rig_status)},
    {"hand_shake",
     {[](dev::protocol_session& s, std::uint64_t& out) {
          const std::error_code ec = s.hand_shake();
          if (!ec) out = s.device_id();
          return ec;
      },
      1},
     22, read_status_of(rig_status)},
};

class ShortAnswerThenSecondCaller
    : public ::testing::TestWithParam<std::tuple<transport, short_then_second_case>> {};

// The whole answer of the first request is still on its way when the second
// caller, queued on the link, sends its own: each caller gets its own answer
// or a failure, never the other's value.
TEST_P(ShortAnswerThenSecondCaller, EveryAnswerIsItsOwn)
{
    const short_then_second_case& c = std::get<1>(GetParam());
    machine_rig rig(std::get<0>(GetParam()));
    rig.machine.modify([](sim::machine_state& s) {
        s.status_byte = rig_status;
        s.flag_byte = rig_flags;
        s.word = rig_word;
        s.rfid = {rig_tag, rig_tag, rig_tag, rig_tag, rig_tag, rig_tag};
    });
    dev::protocol_session session(rig.open_device(1500));
    ASSERT_FALSE(session.ensure_session());
    const std::size_t before = rig.machine.requests().size();
    rig.machine.inject(sim::faults::short_then_whole(c.missing, 500ms));

    std::uint64_t second_value = 0;
    std::error_code second_ec;
    std::thread second([&] {
        // Sent the moment the first request has reached the machine.
        if (rig.machine.wait_for_requests(before + 1, 10s)) second_ec = c.second.read(session, second_value);
    });
    std::uint64_t first_value = 0xABAB;
    EXPECT_EQ(c.first.read(session, first_value), protocol_error(3));
    second.join();
    EXPECT_EQ(first_value, 0xABABu);
    ASSERT_FALSE(second_ec) << second_ec.message();
    EXPECT_EQ(second_value, c.second.value);
    // And the first kind of request, asked again, gets its own value.
    first_value = 0;
    ASSERT_FALSE(c.first.read(session, first_value));
    EXPECT_EQ(first_value, c.first.value);
}

INSTANTIATE_TEST_SUITE_P(, ShortAnswerThenSecondCaller,
                         ::testing::Combine(::testing::Values(transport::pty, transport::hid),
                                            ::testing::ValuesIn(short_then_second_cases)),
                         [](const auto& info) {
                             return transport_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ------------------------------------------------------------ an answer later than the wait

class LateAnswer : public ::testing::TestWithParam<transport> {};

// The status answer comes after more than two read time-outs: after the
// time-out every later request either fails or gets its own answer, and the
// link is back in step once the late answer is in.
TEST_P(LateAnswer, BeyondTwoTimeOutsIsNeverTakenForALaterRequest)
{
    constexpr int timeout_ms = 1000;
    machine_rig rig(GetParam());
    rig.machine.modify([](sim::machine_state& s) {
        s.status_byte = rig_status;
        s.flag_byte = rig_flags;
    });
    dev::protocol_session session(rig.open_device(timeout_ms));
    ASSERT_FALSE(session.ensure_session());
    rig.machine.inject(sim::faults::late(std::chrono::milliseconds(timeout_ms * 5 / 2)));
    std::uint8_t value = 0;
    EXPECT_EQ(session.read_status(value), misc_error(2));
    int answered = 0;
    for (int i = 0; i < 4; ++i) {
        value = 0;
        if (session.read_flags(value)) continue;
        EXPECT_EQ(value, rig_flags);
        ++answered;
    }
    EXPECT_GE(answered, 1);
    EXPECT_TRUE(session.device()->is_open());
    value = 0;
    ASSERT_FALSE(session.read_status(value));
    EXPECT_EQ(value, rig_status);
}

INSTANTIATE_TEST_SUITE_P(, LateAnswer, ::testing::Values(transport::pty, transport::hid), transport_printer());

// ------------------------------------------------------------ a handshake's answer later than the wait

class LateHandshakeAnswer : public ::testing::TestWithParam<transport> {};

// The handshake that was to bring the line back in step times out, and its
// answer comes in just before the next request: that request ends within
// one read time-out (a machine answering at once takes a few milliseconds of
// it), and gets its own answer.
TEST_P(LateHandshakeAnswer, TheNextRequestEndsWithinOneReadTimeOut)
{
    constexpr int timeout_ms = 2000;
    machine_rig rig(GetParam());
    rig.machine.modify([](sim::machine_state& s) { s.status_byte = rig_status; });
    dev::protocol_session session(rig.open_device(timeout_ms));
    ASSERT_FALSE(session.ensure_session());
    rig.machine.inject(sim::faults::silent());
    std::uint8_t value = 0;
    ASSERT_EQ(session.read_status(value), misc_error(2));
    rig.machine.inject(sim::faults::late(std::chrono::milliseconds(timeout_ms * 3 / 2)));
    const std::size_t sent = rig.machine.requests().size();
    ASSERT_EQ(session.read_status(value), misc_error(2));
    ASSERT_EQ(session.step(), dev::line_step::handshake_owed);
    ASSERT_TRUE(rig.machine.wait_for_sent(sent, 10s));
    rig.machine.clear_requests();

    const auto begin = std::chrono::steady_clock::now();
    value = 0;
    ASSERT_FALSE(session.read_status(value));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    EXPECT_LT(took.count(), timeout_ms);
    EXPECT_EQ(value, rig_status);
    EXPECT_EQ(types_of(rig.machine.requests()), bytes_of({0x61, 0x21}));
    // In step: the next request is the command alone.
    rig.machine.clear_requests();
    ASSERT_FALSE(session.read_status(value));
    EXPECT_EQ(types_of(rig.machine.requests()), bytes_of({0x21}));
}

INSTANTIATE_TEST_SUITE_P(, LateHandshakeAnswer, ::testing::Values(transport::pty, transport::hid),
                         transport_printer());

// ------------------------------------------------------------ what a handshake answer is

constexpr std::uint32_t stray_key[2] = {0x11111111, 0x22222222};
constexpr int stray_block = 1024;

std::vector<std::uint8_t> stray_block_content(std::size_t size)
{
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(0xA0 + i * 3);
    return v;
}

struct stray_case {
    const char* name;
    // Puts the line out of step and arranges what the next handshake reads.
    std::function<void(machine_rig&, dev::protocol_session&)> arrange;
};

void PrintTo(const stray_case& c, std::ostream* os)
{
    *os << c.name;
}

// A status read whose answer is broken: the line out of step, nothing owed
// that could look like a handshake answer.
void out_of_step(machine_rig& rig, dev::protocol_session& session)
{
    rig.machine.inject(sim::faults::bad_check());
    std::uint8_t value = 0;
    EXPECT_EQ(session.read_status(value), protocol_error(5));
}

const stray_case stray_cases[] = {
    // A block read of exactly a handshake answer's size, answered after the
    // wait: its answer comes ahead of the next handshake's.
    {"late_block_answer_of_handshake_size",
     [](machine_rig& rig, dev::protocol_session& session) {
         rig.machine.inject(sim::faults::late(2300ms));
         std::vector<std::uint8_t> out(22);
         EXPECT_EQ(session.read_block(out.data(), stray_block, 22), misc_error(2));
     }},
    // More strays of a handshake answer's size or longer than the old bound
    // on strays.
    {"twenty_longer_strays_ahead",
     [](machine_rig& rig, dev::protocol_session& session) {
         out_of_step(rig, session);
         sim::answer_fault f;
         for (int i = 0; i < 20; ++i) f.ahead.push_back(sim::answer_frame(0x42, 0, stray_block_content(32)));
         rig.machine.inject_on(0x61, 1, f);
     }},
    {"noise_then_a_stray_of_handshake_size",
     [](machine_rig& rig, dev::protocol_session& session) {
         out_of_step(rig, session);
         sim::answer_fault f;
         for (int i = 0; i < 20; ++i) f.ahead.push_back({0xEE, 0xEE});
         f.ahead.push_back(sim::answer_frame(0x42, 0, stray_block_content(22)));
         rig.machine.inject_on(0x61, 1, f);
     }},
    // A newer firmware's handshake answer carries more than the fields read.
    {"longer_handshake_answer",
     [](machine_rig& rig, dev::protocol_session& session) {
         sim::identity id = rig.machine.current_identity();
         id.more = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
         rig.machine.set_identity(id);
         out_of_step(rig, session);
     }},
};

class HandshakeAnswerOutOfStep : public ::testing::TestWithParam<std::tuple<transport, stray_case>> {};

// Whatever came ahead of it, the handshake that brings the line back in
// step takes its own answer: the session knows the same machine and speaks
// under key words the machine reads.
TEST_P(HandshakeAnswerOutOfStep, IsTakenByWhatItIsAndTheMachineReadsTheNextCommand)
{
    machine_rig rig(std::get<0>(GetParam()));
    rig.machine.modify([](sim::machine_state& s) { s.status_byte = rig_status; });
    rig.machine.load_memory(stray_block, stray_block_content(32));
    rig.machine.set_machine_key(stray_key[0], stray_key[1]);
    const sim::identity id = rig.machine.current_identity();
    dev::protocol_session session(rig.open_device(1500));
    session.set_machine_key(stray_key[0], stray_key[1]);
    ASSERT_FALSE(session.ensure_session());
    std::get<1>(GetParam()).arrange(rig, session);
    ASSERT_NE(session.step(), dev::line_step::in_step);

    std::uint8_t value = 0;
    ASSERT_FALSE(session.read_status(value));
    EXPECT_EQ(value, rig_status);
    EXPECT_EQ(session.device_id(), id.device_id);
    EXPECT_EQ(session.slot_count(), id.slot_count);
    EXPECT_EQ(session.session_key().first, rig.machine.session_key().first);
    EXPECT_EQ(session.session_key().second, rig.machine.session_key().second);
    rig.machine.clear_requests();
    ASSERT_FALSE(session.select_seal(2, 90));
    const auto log = rig.machine.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, 0x35);
    EXPECT_EQ(log[0].status, 0u);
}

INSTANTIATE_TEST_SUITE_P(, HandshakeAnswerOutOfStep,
                         ::testing::Combine(::testing::Values(transport::pty, transport::hid),
                                            ::testing::ValuesIn(stray_cases)),
                         [](const auto& info) {
                             return transport_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ------------------------------------------------------------ HID library failures

struct hid_failure_case {
    const char* name;
    void (*force)(int result, int count);  // the stand-in hook of the failing call
    int result;  // what the library returns
    int misc_code;
};

void PrintTo(const hid_failure_case& c, std::ostream* os)
{
    *os << c.name;
}

const hid_failure_case hid_failures[] = {
    {"write_returns_0", kelo_hid_standin_force_write, 0, 2},
    {"write_returns_negative", kelo_hid_standin_force_write, -1, 6},
    {"read_returns_negative", kelo_hid_standin_force_read, -1, 5},
    // The answer's own read, not the drain of what came before it.
    {"answer_read_returns_negative", kelo_hid_standin_force_waiting_read, -1, 5},
};

class HidLibraryFailure : public ::testing::TestWithParam<hid_failure_case> {
protected:
    void TearDown() override
    {
        kelo_hid_standin_force_write(0, 0);
        kelo_hid_standin_force_read(0, 0);
        kelo_hid_standin_force_waiting_read(0, 0);
    }
};

TEST_P(HidLibraryFailure, GivesItsMiscCode)
{
    const hid_failure_case& c = GetParam();
    machine_rig rig(transport::hid);
    auto link = rig.open_device(1500);
    dev::request_frame f;
    f.build(0, 0x61, nullptr, 0);
    f.set_check_bytes();
    std::uint8_t area[dev::frame_area_size] = {};
    std::error_code ec;
    c.force(c.result, 1);
    EXPECT_EQ(link->write_read(f.bytes.data(), f.size, area, sizeof area, ec), 0u);
    EXPECT_EQ(ec, misc_error(c.misc_code));
}

// A write or read error closes the device; a write that moved nothing (end
// of file) keeps it, and owes no answer: the next request is answered at
// once by its own answer (waiting for one that cannot come would hold it for
// the whole time-out, here longer than the test may run).
TEST_P(HidLibraryFailure, InASessionClosesTheDeviceOnALibraryError)
{
    const hid_failure_case& c = GetParam();
    machine_rig rig(transport::hid);
    rig.machine.modify([](sim::machine_state& s) { s.status_byte = 0x31; });
    constexpr int longer_than_the_test_ms = 10 * 60 * 1000;
    dev::protocol_session session(rig.open_device(longer_than_the_test_ms));
    ASSERT_FALSE(session.ensure_session());
    c.force(c.result, 1);
    std::uint8_t status = 0;
    EXPECT_EQ(session.read_status(status), misc_error(c.misc_code));
    EXPECT_FALSE(session.established());
    EXPECT_EQ(session.device()->is_open(), c.misc_code == 2);
    if (!session.device()->is_open()) return;
    EXPECT_FALSE(session.read_status(status));
    EXPECT_EQ(status, 0x31);
}

INSTANTIATE_TEST_SUITE_P(, HidLibraryFailure, ::testing::ValuesIn(hid_failures),
                         kelo::test::case_name());

}  // namespace
}  // namespace kelo::test
