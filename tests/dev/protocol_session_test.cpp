// The protocol session against the simulator: handshake, session rule, key
// derivation, memory blocks, and one exchange at a time under concurrency.
#include <array>
#include <atomic>
#include <cerrno>
#include <numeric>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/error_category.h"
#include "dev/tea.h"
#include "machine_rig.h"
#include "support/case_name.h"

namespace kelo::test {
namespace {

using SessionOnMachine = on_machine;

// Byte i is seed + 7·i modulo 256, so seed 3 gives 3, 10, 17 and so on. Because 7 is odd, any 256
// consecutive bytes are all different, so a block read from the wrong address or offset cannot
// match by accident.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
    return v;
}

TEST(Tea, Classic32RoundVectorAndRoundTrip)
{
    // Published TEA test vector: zero key, zero block, 32 cycles.
    std::uint32_t v[2] = {0, 0};
    const std::uint32_t k[4] = {0, 0, 0, 0};
    dev::tea::encipher(v, k, 32);
    EXPECT_EQ(v[0], 0x41EA3A0Au);
    EXPECT_EQ(v[1], 0x94BAA940u);
    // Deciphering with the same key and cycle count must restore the zero block, which checks the
    // two directions against each other as well as against the vector.
    dev::tea::decipher(v, k, 32);
    EXPECT_EQ(v[0], 0u);
    EXPECT_EQ(v[1], 0u);
}

// Known answers of the protocol's cipher uses, worked out once outside this
// program: a change to the cycle count, the key layout or the mask shows
// here even when the simulator shares the change.
std::uint32_t word_of(const std::array<std::uint8_t, 8>& bytes, std::size_t at)
{
    // Here at is 0 or 4, so two calls split the eight bytes into the two words the cipher works
    // on.
    return dev::load_le32(bytes.data() + at);
}

// One known answer for the header cipher: plain and sent belong to exactly this key and time stamp
// and must be changed together.
struct header_vector {
    const char* name;
    dev::tea::session_key key;
    std::uint32_t time_stamp;
    std::array<std::uint8_t, 8> plain;   // request bytes 3 to 10
    std::array<std::uint8_t, 8> sent;    // the same enciphered
};

// Lets gtest print the case by its name instead of dumping the struct's bytes.
void PrintTo(const header_vector& c, std::ostream* os)
{
    *os << c.name;
}

const header_vector header_vectors[] = {
    {"select_seal_header", {0x01234567, 0x89ABCDEF}, 0x00C0FFEE,
     {0x35, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x9A, 0xD0, 0xA1, 0xD4, 0xE4, 0xD2, 0xB8, 0xBB}},
    {"paper_door_header", {0xCAFEBABE, 0x0BADF00D}, 0x12345678,
     {0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xC4, 0xCC, 0xE7, 0x6D, 0x7B, 0xC3, 0x92, 0x96}},
};

class HeaderScrambling : public ::testing::TestWithParam<header_vector> {};

TEST_P(HeaderScrambling, EnciphersToTheKnownBytesAndBack)
{
    const header_vector& v = GetParam();
    // The words are enciphered in place, compared with the known bytes, then deciphered in place,
    // so one case checks both directions.
    std::uint32_t words[2] = {word_of(v.plain, 0), word_of(v.plain, 4)};
    dev::tea::encipher_header(words, v.key, v.time_stamp);
    EXPECT_EQ(words[0], word_of(v.sent, 0));
    EXPECT_EQ(words[1], word_of(v.sent, 4));
    dev::tea::decipher_header(words, v.key, v.time_stamp);
    EXPECT_EQ(words[0], word_of(v.plain, 0));
    EXPECT_EQ(words[1], word_of(v.plain, 4));
}

INSTANTIATE_TEST_SUITE_P(, HeaderScrambling, ::testing::ValuesIn(header_vectors),
                         kelo::test::case_name());

struct derivation_vector {
    const char* name;
    std::uint16_t firmware;
    // The two words handed to set_machine_key, in that order.
    std::uint32_t machine_key[2];
    std::array<std::uint8_t, 8> session_key;  // first word, then second, little-endian
};

void PrintTo(const derivation_vector& c, std::ostream* os)
{
    *os << c.name;
}

// The device word is the simulator's default: 3C 5A 11 22 33 44 55 66.
const derivation_vector derivation_vectors[] = {
    {"firmware_0100_unmasked", 0x0100, {0x01234567, 0x89ABCDEF}, {0x92, 0xC2, 0xB8, 0xA7, 0x18, 0x75, 0xB4, 0x06}},
    {"firmware_0100_other_key", 0x0100, {0x5EA1C0DE, 0x00C0FFEE}, {0xEA, 0x60, 0x06, 0xF4, 0x8E, 0x27, 0x20, 0x94}},
    {"firmware_0101_masked", 0x0101, {0x01234567, 0x89ABCDEF}, {0xE6, 0x8E, 0x16, 0x3F, 0x1E, 0xD3, 0xC8, 0x61}},
    {"firmware_0101_other_key", 0x0101, {0x5EA1C0DE, 0x00C0FFEE}, {0x46, 0xFF, 0x51, 0xBA, 0x48, 0x0B, 0xE1, 0x6B}},
};

// Each vector runs on both transports, so the four vectors make eight cases.
class SessionKeyDerivation : public ::testing::TestWithParam<std::tuple<transport, derivation_vector>> {};

// Through the handshake of a real session, so the device word's offsets in
// the answer are pinned too.
TEST_P(SessionKeyDerivation, GivesTheKnownSessionKey)
{
    const auto& [kind, v] = GetParam();
    machine_rig rig(kind);
    sim::identity id;
    // The device word is set explicitly so the known answers do not depend on the simulator's
    // default.
    id.device_word = {0x3C, 0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    id.firmware = v.firmware;
    rig.machine.set_identity(id);
    dev::protocol_session session(rig.open_device(1500));
    // Only the session gets the key, and its result is compared with fixed bytes, not with what
    // the simulator derives.
    session.set_machine_key(v.machine_key[0], v.machine_key[1]);
    ASSERT_FALSE(session.ensure_session());
    EXPECT_EQ(session.session_key().first, word_of(v.session_key, 0));
    EXPECT_EQ(session.session_key().second, word_of(v.session_key, 4));
}

INSTANTIATE_TEST_SUITE_P(, SessionKeyDerivation,
                         ::testing::Combine(::testing::Values(transport::pty, transport::hid),
                                            ::testing::ValuesIn(derivation_vectors)),
                         [](const auto& info) {
                             // For example, "hid_firmware_0101_masked".
                             return transport_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

TEST_P(SessionOnMachine, TheHandshakeStoresWhatTheMachineReports)
{
    sim::identity id;
    id.device_id = 0x01020304;
    id.firmware = 0x0203;
    id.model = {0x41, 0x02, 0x07};
    id.slot_count = 10;
    machine().set_identity(id);
    // Calling hand_shake alone, without ensure_session, is enough to establish the session and
    // store every reported field.
    ASSERT_FALSE(session_->hand_shake());
    EXPECT_TRUE(session_->established());
    EXPECT_EQ(session_->device_id(), 0x01020304u);
    EXPECT_EQ(session_->firmware_version(), 0x0203);
    EXPECT_EQ(session_->model_code(), (std::array<std::uint8_t, 3>{0x41, 0x02, 0x07}));
    EXPECT_EQ(session_->slot_count(), 10);
}

TEST_P(SessionOnMachine, AZeroMachineKeyKeepsTheSessionWordsZeroAndTheMachineAccepts)
{
    ASSERT_FALSE(session_->ensure_session());
    EXPECT_EQ(session_->session_key().first, 0u);
    EXPECT_EQ(session_->session_key().second, 0u);
    ASSERT_FALSE(session_->set_press_time(1000));
    EXPECT_EQ(requests().back().status, 0u);
    EXPECT_EQ(machine().state().press_time, 1000);
}

TEST_P(SessionOnMachine, AFailedHandshakeLeavesTheSessionUnestablished)
{
    machine().inject(sim::faults::status(0xFFFF0042));
    // The injected status answers only this handshake, so the retry two lines down is answered
    // normally, and the log shows both handshakes were sent.
    EXPECT_EQ(session_->ensure_session(), device_status(0xFFFF0042));
    EXPECT_FALSE(session_->established());
    EXPECT_FALSE(session_->ensure_session());
    EXPECT_EQ(types_of(requests()), bytes_of({0x61, 0x61}));
}

TEST_P(SessionOnMachine, AnAllZeroDeviceWordMakesTheNextCallHandShakeAgain)
{
    sim::identity id;
    id.device_word = {};
    machine().set_identity(id);
    // The all-zero word gives no error but leaves the session unestablished. Traced through: this
    // call and the next each send a handshake, and the third finds the session established and
    // sends nothing, which gives the log {0x61, 0x61}.
    ASSERT_FALSE(session_->ensure_session());
    EXPECT_FALSE(session_->established());

    machine().set_identity(sim::identity{});
    ASSERT_FALSE(session_->ensure_session());
    EXPECT_TRUE(session_->established());
    ASSERT_FALSE(session_->ensure_session());
    EXPECT_EQ(types_of(requests()), bytes_of({0x61, 0x61}));
}

TEST_P(SessionOnMachine, AClosedDeviceGivesError9AndNothingIsSent)
{
    // make_device returns a link that was never opened.
    auto closed = std::make_unique<dev::protocol_session>(rig_->make_device(test_timeout_ms));
    EXPECT_EQ(closed->ensure_session(), bad_descriptor);
    EXPECT_EQ(closed->select_seal(1, 0), bad_descriptor);
    std::uint8_t status = 0;
    EXPECT_EQ(closed->read_status(status), bad_descriptor);
    std::uint8_t block[40];
    EXPECT_EQ(closed->read_memory(block, 48, 40), bad_descriptor);

    // A session with no device at all answers with the same code.
    dev::protocol_session without_device(nullptr);
    EXPECT_EQ(without_device.ensure_session(), bad_descriptor);
    EXPECT_EQ(without_device.read_status(status), bad_descriptor);
    EXPECT_TRUE(requests().empty());
}

TEST_P(SessionOnMachine, ARestartedMachineRefusesTheOldSessionKeyUntilANewSession)
{
    machine().set_machine_key(0x11111111, 0x22222222);
    session_->set_machine_key(0x11111111, 0x22222222);
    establish();
    machine().restart({9, 8, 7, 6, 5, 4, 3, 2});
    EXPECT_EQ(session_->select_seal(1, 0), device_status(sim::status_bad_header));
    // The established session never hand-shakes again (the machine cannot
    // read the header any more); a new session does.
    const auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].frame_class, 3);

    // A new session on the same rig opens its own link and hand-shakes before its first command,
    // so its select is accepted.
    auto fresh = open_session();
    fresh->set_machine_key(0x11111111, 0x22222222);
    EXPECT_FALSE(fresh->select_seal(1, 0));
}

// Established by a handshake that derived nothing before the task's key was
// written: the key drops it, and the next command starts it again under the
// key, which the machine reads.
TEST_P(SessionOnMachine, AKeyWrittenAfterAHandshakeStartsTheSessionAgainUnderIt)
{
    machine().set_machine_key(0x11111111, 0x22222222);
    ASSERT_FALSE(session_->hand_shake());
    session_->set_machine_key(0x11111111, 0x22222222);
    EXPECT_FALSE(session_->established());
    EXPECT_FALSE(session_->select_seal(1, 0));
    EXPECT_TRUE(session_->established());
}

class KeyDerivation : public ::testing::TestWithParam<std::tuple<transport, std::uint16_t>> {};

TEST_P(KeyDerivation, A16HexDigitMachineKeyDerivesTheMachinesSessionKey)
{
    const auto& [kind, firmware] = GetParam();
    machine_rig rig(kind);
    sim::identity id;
    id.firmware = firmware;
    rig.machine.set_identity(id);
    // Worked through: 0x0123456789ABCDEF splits into first = 0x01234567 (the high half) and second
    // = 0x89ABCDEF (the low half), and the machine and the session get the same two words.
    const unsigned long long key = std::stoull("0123456789ABCDEF", nullptr, 16);
    const auto first = static_cast<std::uint32_t>(key >> 32);
    const auto second = static_cast<std::uint32_t>(key);
    rig.machine.set_machine_key(first, second);

    dev::protocol_session session(rig.open_device(1500));
    session.set_machine_key(first, second);
    ASSERT_FALSE(session.ensure_session());
    const auto derived = session.session_key();
    // The key is compared with the simulator's own derivation rather than fixed bytes, and the
    // next check requires it to be nonzero, so a pair of zero words on both sides cannot pass.
    EXPECT_EQ(derived.first, rig.machine.session_key().first);
    EXPECT_EQ(derived.second, rig.machine.session_key().second);
    EXPECT_NE(derived.first | derived.second, 0u);

    // A command under the derived key must be accepted with status 0, which shows the machine
    // reads headers enciphered under it.
    ASSERT_FALSE(session.set_press_time(800));
    const auto log = rig.machine.requests();
    EXPECT_EQ(log.back().type, 0x3C);
    EXPECT_EQ(log.back().status, 0u);
}

TEST(KeyDerivationBranches, TheFirmwareMaskChangesTheDerivedKey)
{
    // The machine key and the remaining arguments are the same and only the firmware word differs,
    // so any difference in the result comes from that word.
    const auto plain = dev::tea::derive_session_key(0x11223344, 0x55667788, 0x0100, 1, 2);
    const auto masked = dev::tea::derive_session_key(0x11223344, 0x55667788, 0x0101, 1, 2);
    EXPECT_TRUE(plain.first != masked.first || plain.second != masked.second);
}

INSTANTIATE_TEST_SUITE_P(, KeyDerivation,
                         ::testing::Combine(::testing::Values(transport::pty, transport::hid),
                                            ::testing::Values<std::uint16_t>(0x0100, 0x0101)),
                         [](const auto& info) {
                             // std::to_string prints decimal, so firmware 0x0100 names the case
                             // "pty_firmware_256" and 0x0101 names it "pty_firmware_257".
                             return transport_name(std::get<0>(info.param)) + "_firmware_" +
                                    std::to_string(std::get<1>(info.param));
                         });

std::pair<std::int32_t, int> block_request(const sim::request_record& r)
{
    // Payload bytes 0 to 3 are assembled as a little-endian address and byte 4 is the length, so
    // 00 01 00 00 20 gives (256, 32).
    std::int32_t address = r.payload[0] | r.payload[1] << 8 | r.payload[2] << 16 | r.payload[3] << 24;
    return {address, r.payload[4]};
}

TEST_P(SessionOnMachine, ReadMemoryOf40BytesAt48SendsReadsOf16And24Bytes)
{
    const auto content = pattern(40, 3);
    machine().load_memory(48, content);
    std::vector<std::uint8_t> out(40);
    ASSERT_FALSE(session_->read_memory(out.data(), 48, 40));
    EXPECT_EQ(out, content);

    auto log = requests();
    // The session hand-shakes first because the fixture never established it. Traced through: the
    // first piece runs from 48 to 64 (16 bytes) and the remaining 24 bytes run from 64 to 88.
    ASSERT_EQ(types_of(log), bytes_of({0x61, 0x42, 0x42}));
    EXPECT_EQ(block_request(log[1]), std::make_pair(48, 16));
    EXPECT_EQ(block_request(log[2]), std::make_pair(64, 24));
}

TEST_P(SessionOnMachine, ReadMemoryOf64BytesAt2528SendsTwoReadsOf32)
{
    establish();
    std::vector<std::uint8_t> out(64);
    ASSERT_FALSE(session_->read_memory(out.data(), 2528, 64));
    auto log = requests();
    // Traced through: the reads run from 2528 to 2560 and from 2560 to 2592, 32 bytes each, and
    // the earlier handshake was cleared by establish.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(block_request(log[0]), std::make_pair(2528, 32));
    EXPECT_EQ(block_request(log[1]), std::make_pair(2560, 32));
}

TEST_P(SessionOnMachine, ReadMemoryStopsAtTheFirstFailingPiece)
{
    establish();
    machine().load_memory(32, pattern(64, 1));
    // The default answer_fault is queued ahead of the refusal, so the first piece is answered
    // normally and the second gets the status.
    machine().inject(sim::answer_fault{});
    machine().inject(sim::faults::status(0xFFFF0009));
    std::vector<std::uint8_t> out(64, 0xCC);
    EXPECT_EQ(session_->read_memory(out.data(), 40, 60), device_status(0xFFFF0009));
    // No request follows the failing one, so the rest of the range is never asked for.
    EXPECT_EQ(requests().size(), 2u);
    const auto first = pattern(64, 1);
    // Memory was loaded at 32, so address 40 is pattern offset 8. The first piece runs from 40 to
    // 64, and those 24 bytes arrive, while nothing past them is written.
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 24),
              std::vector<std::uint8_t>(first.begin() + 8, first.begin() + 32));
    EXPECT_EQ(out[24], 0xCC);
}

TEST_P(SessionOnMachine, AShortBlockAnswerIsAnErrorAndLeavesTheDestinationAlone)
{
    establish();
    machine().load_memory(4096, pattern(32, 9));
    machine().inject(sim::faults::short_data(4));
    std::vector<std::uint8_t> out(32, 0xCC);
    // A short answer is rejected without copying any of it, so the whole destination keeps its
    // 0xCC fill.
    EXPECT_EQ(session_->read_block(out.data(), 4096, 32), protocol_error(3));
    EXPECT_EQ(out, std::vector<std::uint8_t>(32, 0xCC));
}

TEST_P(SessionOnMachine, WriteBlockStoresTheBytesInMachineMemory)
{
    establish();
    const auto content = pattern(32, 5);
    ASSERT_FALSE(session_->write_block(2528, 32, content.data()));
    EXPECT_EQ(machine().memory(2528, 32), content);
    const auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    // A 32-byte write makes a 55-byte frame, which is 23 bytes of framing around the data. The
    // 64-byte case below gives 87 = 64 + 23.
    EXPECT_EQ(log[0].raw.size(), 55u);
    EXPECT_EQ(log[0].frame_class, 1);
}

TEST_P(SessionOnMachine, A64ByteWriteBlockIsAn87ByteFrameTheMachineRefuses)
{
    establish();
    const auto content = pattern(64, 5);
    EXPECT_EQ(session_->write_block(4096, 64, content.data()), device_status(sim::status_bad_address));
    const auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].frame_ok);
    EXPECT_EQ(log[0].raw.size(), 87u);
    // The length byte counts the frame minus two bytes: 87 − 2 = 85, just as a 32-byte handshake
    // answer carries 30.
    EXPECT_EQ(log[0].raw[1], 85);
    EXPECT_EQ(log[0].type, 0x41);
    EXPECT_EQ(block_request(log[0]), std::make_pair(4096, 64));
    // The frame itself is well formed, but the machine refuses it with status_bad_address and its
    // memory stays zero.
    EXPECT_EQ(machine().memory(4096, 64), std::vector<std::uint8_t>(64, 0));
}

TEST_P(SessionOnMachine, ABlockWriteThatDoesNotFitTheLengthByteIsRefusedUnsent)
{
    establish();
    std::vector<std::uint8_t> big(235, 1);
    // 235 data bytes plus 23 bytes of framing make 258, so the length byte would need 256, one
    // past its range, while 234 bytes would give 255 and fit. The write is refused with EINVAL
    // before anything reaches the machine.
    EXPECT_EQ(session_->write_block(0, 235, big.data()), std::error_code(EINVAL, std::system_category()));
    EXPECT_TRUE(requests().empty());
}

TEST_P(SessionOnMachine, ConcurrentCallersEachGetTheirOwnAnswer)
{
    establish();
    constexpr int threads = 4;
    constexpr int rounds = 25;
    // Each thread owns a 32-byte region at 1024 + 32·t with its own seed (0, 40, 80 or 120), so an
    // answer delivered to the wrong caller shows up as a mismatch.
    for (int t = 0; t < threads; ++t) machine().load_memory(1024 + 32 * t, pattern(32, static_cast<std::uint8_t>(40 * t)));

    std::atomic<int> mismatches{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            const auto expected = pattern(32, static_cast<std::uint8_t>(40 * t));
            for (int i = 0; i < rounds; ++i) {
                std::vector<std::uint8_t> out(32);
                if (session_->read_block(out.data(), 1024 + 32 * t, 32) || out != expected) ++mismatches;
            }
        });
    }
    go = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(mismatches, 0);
    // 4 × 25 = 100 requests exactly, so no read was retried or duplicated, and since establish
    // cleared the log, no handshake appears.
    EXPECT_EQ(requests().size(), static_cast<std::size_t>(threads * rounds));
}

TEST_P(SessionOnMachine, ConcurrentFirstCallsHandShakeOnceAndDeriveOneKey)
{
    machine().set_machine_key(0xCAFEBABE, 0x0BADF00D);
    session_->set_machine_key(0xCAFEBABE, 0x0BADF00D);
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            // Each worker selects a different seal number from 1 to 4, and any of them may be the
            // first to need the handshake.
            if (session_->select_seal(static_cast<std::uint8_t>(t + 1), 0)) ++failures;
        });
    }
    go = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures, 0);
    auto types = types_of(requests());
    // One handshake and four selects show the first concurrent calls are serialised, so only one
    // of them derives the key.
    EXPECT_EQ(std::count(types.begin(), types.end(), 0x61), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), 0x35), 4);
}

INSTANTIATE_TEST_SUITE_P(, SessionOnMachine, ::testing::Values(transport::pty, transport::hid),
                         transport_printer());

}  // namespace
}  // namespace kelo::test
