// Every command of the command set once, as the simulator decoded it, and
// the outputs the command operations fill.
#include <functional>

#include <gtest/gtest.h>

#include "app/error_category.h"
#include "machine_rig.h"

namespace kelo::test {
namespace {

using dev::protocol_session;

// One row of the command table: how to send the command, the type byte, frame class and payload
// the simulator must decode from it, and whether the session is left fresh so the command brings
// its own handshake.
struct command_case {
    const char* name;
    std::function<std::error_code(protocol_session&)> send;
    std::uint8_t type;
    std::uint8_t frame_class;
    std::vector<std::uint8_t> payload;
    // When true the test sends on a session never established and expects a 0x61 request ahead of
    // the command; when false it establishes first and expects the command alone.
    bool hand_shakes_first;  // the session rule on a new session
};

// Runs a one-byte reader into a local and drops the value, so byte readers fit the send signature,
// which returns only the error code.
std::error_code ignore_output(protocol_session& s, std::error_code (protocol_session::*read)(std::uint8_t&))
{
    std::uint8_t out = 0;
    return (s.*read)(out);
}

// Built on first call rather than as a namespace-scope object, so the suite registration below can
// take its size and names whenever it runs.
const std::vector<command_case>& command_cases()
{
    // Multi-byte numbers go out low byte first: 1500 is 0x05DC, sent as DC 05 after the leading
    // 0x02; 3500 is 0x0DAC and 2500 is 0x09C4; the seal mask 0x0125 is sent as 25 01;
    // select_seal(2, 90) sends 02 5A 00. The open, unlock and true arguments give 0x55; close,
    // lock and false give 0xAA.
    static const std::vector<command_case> cases = {
        {"send_stock_lock_unlock", [](auto& s) { return s.send_stock_lock(true); }, 0x18, 3, {0x55}, false},
        {"send_stock_lock_lock", [](auto& s) { return s.send_stock_lock(false); }, 0x18, 3, {0xAA}, false},
        {"switch_stock_lock", [](auto& s) { return s.switch_stock_lock(false); }, 0x18, 3, {0xAA}, true},
        {"read_status", [](auto& s) { return ignore_output(s, &protocol_session::read_status); }, 0x21, 2, {}, false},
        {"read_flags", [](auto& s) { return ignore_output(s, &protocol_session::read_flags); }, 0x27, 2, {}, false},
        {"read_word",
         [](auto& s) {
             std::uint16_t w = 0;
             return s.read_word(w);
         },
         0x47, 3, {}, false},
        {"read_rfid",
         [](auto& s) {
             std::vector<std::uint64_t> tags;
             return s.read_rfid(tags);
         },
         0x53, 2, {}, false},
        {"switch_safe_board", [](auto& s) { return s.switch_safe_board(dev::switch_close); }, 0x1F, 3, {0xAA}, true},
        {"select_seal", [](auto& s) { return s.select_seal(2, 90); }, 0x35, 3, {0x02, 0x5A, 0x00}, true},
        {"set_press_time", [](auto& s) { return s.set_press_time(1500); }, 0x3C, 3, {0x02, 0xDC, 0x05}, true},
        {"set_seal_locks", [](auto& s) { return s.set_seal_locks(0x0125); }, 0x46, 3, {0x25, 0x01}, true},
        {"switch_paper_door", [](auto& s) { return s.switch_paper_door(dev::switch_open); }, 0x11, 3, {0x55}, true},
        {"stamp_with_ink", [](auto& s) { return s.stamp_with_ink(3500, 2500, 0); }, 0x33, 3,
         {0xAC, 0x0D, 0xC4, 0x09, 0x00}, true},
        {"stamp_without_ink", [](auto& s) { return s.stamp_without_ink(3500, 2500, 0); }, 0x37, 3,
         {0xAC, 0x0D, 0xC4, 0x09, 0x00}, true},
        {"switch_aux_output", [](auto& s) { return s.switch_aux_output(dev::switch_open); }, 0x43, 2, {0x55}, true},
        {"safety_door_frame_of_the_seal_service",
         [](auto& s) {
             // Goes through send_command directly with a one-byte action; the answer buffer is
             // filled but not checked.
             dev::response_buffer answer;
             const std::uint8_t action = dev::switch_open;
             return s.send_command(dev::commands::switch_safe_door, &action, 1, answer);
         },
         0x12, 3, {0x55}, true},
    };
    return cases;
}

// Parameterised by an index into command_cases() rather than by the row itself, so the row is
// looked up again on each use.
class CommandSet : public ::testing::TestWithParam<std::tuple<transport, std::size_t>> {
protected:
    void SetUp() override
    {
        rig_ = std::make_unique<machine_rig>(std::get<0>(GetParam()));
        // A keyed session, so class 2 and 3 headers are really enciphered.
        rig_->machine.set_machine_key(0x5EA1C0DE, 0x00C0FFEE);
        session_ = std::make_unique<protocol_session>(rig_->open_device(1500));
        // Both sides hold the same key; SetUp does not establish the session, so each test chooses
        // whether the command finds it fresh.
        session_->set_machine_key(0x5EA1C0DE, 0x00C0FFEE);
    }
    const command_case& the_case() const { return command_cases()[std::get<1>(GetParam())]; }

    std::unique_ptr<machine_rig> rig_;
    std::unique_ptr<protocol_session> session_;
};

TEST_P(CommandSet, SendsItsTypeClassAndPayloadAndTheMachineAccepts)
{
    const auto& c = the_case();
    if (!c.hand_shakes_first) {
        ASSERT_FALSE(session_->ensure_session());
    }
    rig_->machine.clear_requests();

    ASSERT_FALSE(c.send(*session_));
    const auto log = rig_->machine.requests();
    // Only the cases that hand-shake first leave two requests; the others were established before
    // the log was cleared.
    ASSERT_EQ(log.size(), c.hand_shakes_first ? 2u : 1u);
    if (c.hand_shakes_first) {
        EXPECT_EQ(log[0].type, 0x61);
    }
    const auto& r = log.back();
    EXPECT_TRUE(r.frame_ok);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.frame_class, c.frame_class);
    EXPECT_EQ(r.payload, c.payload);
    // The whole frame is 18 bytes beyond its payload, so select_seal's frame is 18 + 3 = 21 bytes.
    EXPECT_EQ(r.raw.size(), 18 + c.payload.size());
    EXPECT_EQ(r.status, 0u);
}

INSTANTIATE_TEST_SUITE_P(, CommandSet,
                         ::testing::Combine(::testing::Values(transport::pty, transport::hid),
                                            ::testing::Range<std::size_t>(0, command_cases().size())),
                         [](const auto& info) {
                             return transport_name(std::get<0>(info.param)) + "_" +
                                    command_cases()[std::get<1>(info.param)].name;
                         });

using CommandsOnMachine = on_machine;

// The press time is set before the stamp, so the recorded stamp carries 1500; the last
// select_seal(0, 0) shows a later command replaces the held seal.
TEST_P(CommandsOnMachine, TheMachineCarriesOutSealAndStampCommands)
{
    ASSERT_FALSE(session_->set_press_time(1500));
    ASSERT_FALSE(session_->select_seal(2, 90));
    ASSERT_FALSE(session_->stamp_without_ink(3500, 2500, 0));
    ASSERT_FALSE(session_->set_seal_locks(0x0005));
    const auto state = machine().state();
    EXPECT_EQ(state.held_seal, 2);
    EXPECT_EQ(state.angle, 90);
    EXPECT_EQ(state.lock_mask, 0x0005);
    const auto stamps = machine().stamps();
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(stamps[0].x, 3500);
    EXPECT_EQ(stamps[0].y, 2500);
    EXPECT_FALSE(stamps[0].ink);
    EXPECT_EQ(stamps[0].seal, 2);
    EXPECT_EQ(stamps[0].press_time, 1500);

    ASSERT_FALSE(session_->select_seal(0, 0));
    EXPECT_EQ(machine().state().held_seal, 0);
}

// The machine state is set after the fixture is ready, so each read must carry the new values:
// 0x20, 0x03 and the 16-bit 0xBEEF.
TEST_P(CommandsOnMachine, StatusFlagsAndWordComeFromAnswerByte7)
{
    machine().modify([](sim::machine_state& s) {
        s.status_byte = 0x20;
        s.flag_byte = 0x03;
        s.word = 0xBEEF;
    });
    std::uint8_t status = 0;
    std::uint8_t flags = 0;
    std::uint16_t word = 0;
    ASSERT_FALSE(session_->read_status(status));
    ASSERT_FALSE(session_->read_flags(flags));
    ASSERT_FALSE(session_->read_word(word));
    EXPECT_EQ(status, 0x20);
    EXPECT_EQ(flags, 0x03);
    EXPECT_EQ(word, 0xBEEF);
}

// With an identity of another model the command still returns no error, but only the handshake
// reaches the machine and the safe board stays disengaged.
TEST_P(CommandsOnMachine, TheSafeBoardOfAnotherModelIsLeftAlone)
{
    sim::identity id;
    id.model = {0x4D, 0x01, 0x27};
    machine().set_identity(id);
    EXPECT_FALSE(session_->switch_safe_board(dev::switch_close));
    EXPECT_EQ(types_of(requests()), bytes_of({0x61}));
    EXPECT_FALSE(machine().state().safe_board_engaged);
}

// With the rig's own identity the same call does engage the board.
TEST_P(CommandsOnMachine, TheSafeBoardModelEngagesItsSafeBoard)
{
    EXPECT_FALSE(session_->switch_safe_board(dev::switch_close));
    EXPECT_TRUE(machine().state().safe_board_engaged);
}

// The injected status word answers each of the five requests below; every reader returns it as a
// device status and leaves its sentinel output as it was, and select_seal changes no seal.
TEST_P(CommandsOnMachine, ADeviceErrorIsTheResultAndOutputsStayUntouched)
{
    establish();
    const std::uint32_t word = 0xFFFF0010;
    machine().inject(sim::faults::status(word), -1);

    std::uint8_t status = 0x5A;
    std::uint8_t flags = 0x5A;
    std::uint16_t value = 0x5A5A;
    std::vector<std::uint64_t> tags = {7};
    EXPECT_EQ(session_->read_status(status), device_status(word));
    EXPECT_EQ(session_->read_flags(flags), device_status(word));
    EXPECT_EQ(session_->read_word(value), device_status(word));
    EXPECT_EQ(session_->read_rfid(tags), device_status(word));
    EXPECT_EQ(session_->select_seal(1, 10), device_status(word));
    EXPECT_EQ(status, 0x5A);
    EXPECT_EQ(flags, 0x5A);
    EXPECT_EQ(value, 0x5A5A);
    EXPECT_EQ(tags, std::vector<std::uint64_t>{7});
    EXPECT_EQ(machine().state().held_seal, 0);
}

INSTANTIATE_TEST_SUITE_P(, CommandsOnMachine, ::testing::Values(transport::pty, transport::hid),
                         transport_printer());

// One tag-length setting of the simulator and the bits of each tag expected to survive it.
struct rfid_case {
    const char* name;
    std::size_t tag_length;
    std::uint64_t mask;  // the part of each tag that arrives
};

void PrintTo(const rfid_case& c, std::ostream* os)
{
    *os << c.name;
}

// A 4-byte length keeps only the low 32 bits of each tag; with no tag bytes the mask is 0, so all
// six values read as zero.
const rfid_case rfid_cases[] = {
    {"tags_of_8_bytes", 8, ~0ull},
    {"tags_of_4_bytes", 4, 0xFFFFFFFFull},
    {"no_tags", 0, 0},
};

class RfidDecoding : public ::testing::TestWithParam<std::tuple<transport, rfid_case>> {};

TEST_P(RfidDecoding, GivesSixLittleEndianValuesOfTheTagLength)
{
    const auto& [kind, c] = GetParam();
    // No ensure_session before read_rfid; the read is expected to succeed on a fresh session.
    machine_rig rig(kind);
    const std::array<std::uint64_t, 6> tags = {0x1122334455667788ull, 0, ~0ull, 0xA1B2C3D4ull, 0x0102030405060708ull,
                                               0x99ull};
    const std::size_t tag_length = c.tag_length;
    rig.machine.modify([&](sim::machine_state& s) {
        s.rfid = tags;
        s.rfid_tag_length = tag_length;
    });
    protocol_session session(rig.open_device(1500));
    std::vector<std::uint64_t> out;
    ASSERT_FALSE(session.read_rfid(out));
    ASSERT_EQ(out.size(), 6u);
    // Six values come back whatever the tag length; for example slot 1, 0x1122334455667788 with
    // 4-byte tags, gives 0x55667788.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], tags[i] & c.mask) << "slot " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(, RfidDecoding,
                         ::testing::Combine(::testing::Values(transport::pty, transport::hid),
                                            ::testing::ValuesIn(rfid_cases)),
                         [](const auto& info) {
                             return transport_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace kelo::test
