// Request frames as the machine receives them, the answer check against the
// machine's answers and faults, and the trace dumps.
#include <gtest/gtest.h>

#include "app/error_category.h"
#include "machine_rig.h"
#include "support/log_capture.h"

namespace kelo::test {
namespace {

// The heading that opens each builder dump; last_dump looks for it to pull the request bytes out
// of the captured lines.
const std::string builder_title = "builder------------:";
// The same for the parser's dumps of received bytes.
const std::string parser_title = "parser------------:";

using FramesOnMachine = on_machine;

TEST_P(FramesOnMachine, TheHandshakeRequestIs18PlainBytesWithCheckBytes71And71)
{
    ASSERT_FALSE(session_->hand_shake());
    // Exactly one request reached the machine, and its raw bytes must match the table.
    auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].raw, bytes_of({0x02, 0x10, 0x00, 0x61, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x71, 0x71, 0x03}));
}

TEST_P(FramesOnMachine, AClass3RequestTravelsWithAScrambledHeaderAndCorrectCheckBytes)
{
    // Both ends get the same machine key before the session is set up.
    machine().set_machine_key(0x01234567, 0x89ABCDEF);
    session_->set_machine_key(0x01234567, 0x89ABCDEF);
    establish();
    ASSERT_FALSE(session_->select_seal(2, 90));

    auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    const auto& r = log[0];
    EXPECT_TRUE(r.frame_ok);  // start, LEN, XOR, sum and end byte as sent
    EXPECT_EQ(r.raw.size(), 21u);
    EXPECT_EQ(r.raw[1], 0x13);
    EXPECT_EQ(r.raw[2], 3);
    // header is the plain header the machine recovered; the bytes on the wire at 3 to 10 must
    // differ from it, so the header does not travel as it is.
    EXPECT_EQ(r.header, (std::array<std::uint8_t, 8>{0x35, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_NE(std::vector<std::uint8_t>(r.raw.begin() + 3, r.raw.begin() + 11),
              std::vector<std::uint8_t>(r.header.begin(), r.header.end()));
    EXPECT_EQ(r.status, 0u);
}

TEST_P(FramesOnMachine, TheBuilderDumpShowsThePlainHeaderAndZerosForTimeStampAndCheckBytes)
{
    establish();
    log_capture capture;
    ASSERT_FALSE(session_->select_seal(2, 90));
    EXPECT_EQ(last_dump(capture.lines(), builder_title),
              bytes_of({0x02, 0x13, 0x03, 0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x5A, 0x00, 0, 0, 0x03}));
    // The answer is dumped whole: LEN 8, 10 bytes.
    EXPECT_EQ(last_dump(capture.lines(), parser_title).size(), 10u);
}

TEST_P(FramesOnMachine, AWrongFirstByteDumpsAtMost64ReceivedBytes)
{
    establish();
    // The next answer starts with 0x55, which the parser must reject with protocol_error(1).
    machine().inject(sim::faults::first_byte(0x55));
    log_capture capture;
    std::uint16_t word = 0;
    EXPECT_EQ(session_->read_word(word), protocol_error(1));
    // HID brings a whole 64-byte report; the serial link stops after 2 bytes.
    const std::size_t received = GetParam() == transport::hid ? 64u : 2u;
    auto dump = last_dump(capture.lines(), parser_title);
    ASSERT_EQ(dump.size(), received);
    EXPECT_EQ(dump[0], 0x55);
}

// Every test above runs once over the serial pty and once over HID.
INSTANTIATE_TEST_SUITE_P(, FramesOnMachine, ::testing::Values(transport::pty, transport::hid),
                         transport_printer());

// One answer through the check.
struct answer_case {
    const char* name;
    // Builds the change injected into the machine's next answer; an empty answer_fault leaves that
    // answer as it is.
    sim::answer_fault (*fault)();
    std::error_code (*send)(dev::protocol_session&);
    // The expected results differ by transport only where a short answer ends differently on each
    // link.
    std::error_code on_hid;
    std::error_code on_pty;
};

void PrintTo(const answer_case& c, std::ostream* os)
{
    *os << c.name;
}

std::error_code send_read_word(dev::protocol_session& s)
{
    // The word read is not checked; only the returned code matters.
    std::uint16_t word = 0;
    return s.read_word(word);
}

std::error_code send_set_seal_locks(dev::protocol_session& s)
{
    return s.set_seal_locks(0x0003);
}

// A default error_code, meaning no error.
const std::error_code ok;

const answer_case answer_cases[] = {
    {"good_frame_padded_in_a_report", [] { return sim::answer_fault{}; }, send_read_word, ok, ok},
    {"byte_2_is_ignored", [] { return sim::faults::byte2(0xEE); }, send_read_word, ok, ok},
    {"no_data", [] { return sim::answer_fault{}; }, send_set_seal_locks, ok, ok},
    // LEN 2: the check range is empty (XOR 0, sum 0) and is compared with bytes 1 and 2.
    {"len_2", [] { return sim::faults::raw({0x02, 0x02, 0x00, 0x03}); }, send_set_seal_locks, protocol_error(5),
     protocol_error(5)},
    {"bad_end_byte", [] { return sim::faults::end_byte(0x04); }, send_read_word, protocol_error(4),
     protocol_error(4)},
    {"bad_check_bytes", [] { return sim::faults::bad_check(); }, send_read_word, protocol_error(5),
     protocol_error(5)},
    {"bad_first_byte", [] { return sim::faults::first_byte(0x12); }, send_read_word, protocol_error(1),
     protocol_error(1)},
    // A short report is short of LEN + 2; the serial link waits for the rest until its time-out.
    {"truncated_by_one", [] { return sim::faults::truncated(1); }, send_read_word, protocol_error(3), misc_error(2)},
    {"device_error_with_bad_check_bytes",
     [] {
         // A failing device status is reported even with wrong check bytes, so the status is
         // looked at before the check.
         auto f = sim::faults::status(0xFFFF00FE);
         f.bad_check = true;
         return f;
     },
     send_set_seal_locks, device_status(0xFFFF00FE), device_status(0xFFFF00FE)},
    {"status_below_ffff0000_is_success", [] { return sim::faults::status(0xFFFE1234); }, send_set_seal_locks, ok,
     ok},
};

// Each parameter pairs a transport with an answer case, so every case runs on both links.
class AnswerCheck : public ::testing::TestWithParam<std::tuple<transport, answer_case>> {
protected:
    // A fresh rig for each test, so a fault injected in one case cannot reach another.
    void SetUp() override { rig_ = std::make_unique<machine_rig>(std::get<0>(GetParam())); }
    std::unique_ptr<machine_rig> rig_;
};

TEST_P(AnswerCheck, GivesTheFirstFailingChecksCode)
{
    const auto& [kind, c] = GetParam();
    dev::protocol_session session(rig_->open_device(500));
    ASSERT_FALSE(session.ensure_session());
    // The fault goes in after the session is set up, so it meets the answer to the request sent
    // next.
    rig_->machine.inject(c.fault());
    EXPECT_EQ(c.send(session), kind == transport::hid ? c.on_hid : c.on_pty);
}

INSTANTIATE_TEST_SUITE_P(, AnswerCheck,
                         ::testing::Combine(::testing::Values(transport::pty, transport::hid),
                                            ::testing::ValuesIn(answer_cases)),
                         [](const auto& info) {
                             // Test names join the transport's name and the case name with an
                             // underscore.
                             return transport_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace kelo::test
