// The seal service against simulated machines behind the real discovery
// road: umockdev testbeds whose machine nodes lead to the machine simulator
// (a tty's master end, or the HID stand-in's socket), cameras fed from
// files, and a scripted operator for the door messages. Run under
// umockdev-wrapper; skipped (77) without it.
#include "usb_testbed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "camera_source.h"
#include "dev/tea.h"
#include "dev/usb_discovery.h"
#include "machine_sim/hid_link.h"
#include "machine_sim/hid_standin.h"
#include "machine_sim/machine.h"
#include "machine_sim/pty_link.h"
#include "no_error.h"
#include "service/machine_param.h"
#include "service/seal_service.h"
#include "support/case_name.h"
#include "support/fake_operator.h"
#include "support/log_capture.h"
#include "support/seal_machine_test_access.h"
#include "support/test_environment.h"

namespace {

using namespace std::chrono_literals;
using namespace kelo;
namespace fs = std::filesystem;

const bool skip_registered = (test::usb_testbed::skip_unless_mocked(), true);
const bool hid_socket_named = test::use_hid_standin_socket();

constexpr std::uint8_t type_hand_shake = 0x61;
constexpr std::uint8_t type_read_block = 0x42;
constexpr std::uint8_t type_write_block = 0x41;

// The machine key the simulator expects, as 16 hexadecimal digits.
constexpr std::uint32_t key_first = 0x01234567;
constexpr std::uint32_t key_second = 0x89ABCDEF;
constexpr const char* key_text16 = "0123456789ABCDEF";

std::string beside_executable(const std::string& name)
{
    return executable_dir() + "/" + name;
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Four bytes as two hex digits each, least significant byte first.
std::string hex_le(std::uint32_t v)
{
    return fmt::format("{:02X}{:02X}{:02X}{:02X}", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
}

// A 40-character key text carrying the machine key enciphered under `k`.
std::string key_text40(const std::uint32_t k[4])
{
    std::uint32_t block[2] = {key_first, key_second};
    dev::tea::encipher(block, k, 32);
    return hex_le(0xA5A5A5A5) + hex_le(block[0]) + hex_le(block[1]) + hex_le(0x11111111) + hex_le(0x22222222);
}

// A parameter block with a byte pattern, sensible margins and pressures.
std::vector<std::uint8_t> pattern_block()
{
    std::vector<std::uint8_t> block(machine_param_size);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::uint16_t margins[4] = {10, 30, 20, 40};  // left, right, top, bottom
    for (int i = 0; i < 4; ++i) {
        block[crop_margin_offset + 2 * i] = static_cast<std::uint8_t>(margins[i]);
        block[crop_margin_offset + 2 * i + 1] = static_cast<std::uint8_t>(margins[i] >> 8);
    }
    return block;
}

task_record task_for(std::uint32_t machine_id, const std::string& key, int mode)
{
    task_record t;
    t.taskID = "T1";
    t.scmid = machine_id;
    t.scmKey = key;
    t.mode = mode;
    return t;
}

std::vector<std::uint8_t> types_of(const std::vector<sim::request_record>& log)
{
    std::vector<std::uint8_t> types;
    for (const auto& r : log) types.push_back(r.type);
    return types;
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// One simulated machine on one transport.
struct served_machine {
    explicit served_machine(const sim::identity& id) : machine(id) {}
    sim::machine machine;
    std::unique_ptr<sim::pty_link> pty;
    std::unique_ptr<sim::hid_link> hid;
};

class ServiceOnRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        socket_dir = fs::temp_directory_path() / fmt::format("kelo_core_{}", ::getpid());
        fs::create_directories(socket_dir);
        // This thread is the operator's, as the GUI thread of the real hub
        // would be: its requests never wait for the service lock.
        hub.operator_thread = std::this_thread::get_id();
        service = std::make_shared<seal_service>(hub);
    }

    void TearDown() override
    {
        service.reset();
        // A box the test did not expect fails it, named here.
        EXPECT_EQ(hub.shown(), boxes_expected);
        machines.clear();
        for (const char* name : {"vqx.ini", "cfg.json"}) std::remove(beside_executable(name).c_str());
        std::error_code ec;
        fs::remove_all(image_dir(), ec);
        fs::remove_all(socket_dir, ec);
    }

    void load(const std::string& record)
    {
        const bool ours = record != "serial_rig.umockdev";
        ASSERT_EQ(testbed.load(ours ? "../../service/testbeds/" + record : record), "");
    }

    sim::machine& serve_tty(const char* node, sim::identity id)
    {
        machines.push_back(std::make_unique<served_machine>(id));
        served_machine& m = *machines.back();
        m.pty = std::make_unique<sim::pty_link>(m.machine, umockdev_testbed_get_dev_fd(testbed.get(), node));
        return m.machine;
    }

    sim::machine& serve_hid(sim::identity id)
    {
        machines.push_back(std::make_unique<served_machine>(id));
        served_machine& m = *machines.back();
        m.hid = std::make_unique<sim::hid_link>(m.machine, test::hid_standin_socket());
        return m.machine;
    }

    static sim::identity machine_id(std::uint32_t id, std::uint8_t slot_total = 6)
    {
        sim::identity i;
        i.device_id = id;
        i.slot_count = slot_total;
        return i;
    }

    // A machine with the test key, a parameter block and a closed door.
    static void prepare(sim::machine& m)
    {
        m.set_machine_key(key_first, key_second);
        m.load_memory(machine_param_address, pattern_block());
    }

    // A box the operator acknowledges.
    void expect_box(const char* text) { boxes_expected.emplace_back(text); }

    test::usb_testbed testbed;
    fs::path socket_dir;
    std::vector<std::unique_ptr<served_machine>> machines;
    test::fake_operator hub;
    std::vector<std::string> boxes_expected;
    std::shared_ptr<seal_service> service;
};

// ------------------------------------------------------------ finding the machine

// Which machine each wanted id opens; 0 takes the last node of the
// inventory that answers.
TEST_F(ServiceOnRig, WantedIdOpensThatMachineAndZeroTheLastOne)
{
    load("two_serial_rig.umockdev");
    serve_tty("/dev/ttyUSB0", machine_id(5));
    serve_tty("/dev/ttyUSB1", machine_id(7));

    std::vector<dev::usb_dev_node> nodes = dev::list_devices("");
    std::string last_path;
    for (const auto& node : nodes) {
        if (node.type == "SERIAL_PORT") last_path = node.path;
    }
    ASSERT_FALSE(last_path.empty());
    const int last_id = last_path == "/dev/ttyUSB0" ? 5 : 7;

    const struct {
        int wanted;
        int opened;
    } cases[] = {{0, last_id}, {5, 5}, {7, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        service->machine().close_devices();
        ASSERT_FALSE(seal_machine_test_access::ensure_device_open(service->machine(), c.wanted));
        EXPECT_EQ(service->machine().get_machine_id(), c.opened);
    }
}

TEST_F(ServiceOnRig, TaskForAMachineThatNobodyAnswersIsRefused)
{
    load("two_serial_rig.umockdev");
    sim::machine& five = serve_tty("/dev/ttyUSB0", machine_id(5));
    sim::machine& seven = serve_tty("/dev/ttyUSB1", machine_id(7));
    prepare(five);
    prepare(seven);
    ASSERT_GT(service->machine().get_machine_id(), 0);  // a machine was opened before
    service->machine().close_devices();
    five.clear_requests();
    seven.clear_requests();

    EXPECT_EQ(service->flows().load_machine_param(task_for(9, key_text16, 1)), seal_error(-1099));
    // Each machine was only asked who it is.
    EXPECT_EQ(types_of(five.requests()), std::vector<std::uint8_t>{type_hand_shake});
    EXPECT_EQ(types_of(seven.requests()), std::vector<std::uint8_t>{type_hand_shake});
}

TEST_F(ServiceOnRig, NoMachineAttached)
{
    EXPECT_EQ(service->machine().get_machine_id(), -1);
    EXPECT_EQ(service->machine().get_machine_model(), "");
    EXPECT_EQ(service->machine().migrate_device(), -1);
    EXPECT_EQ(seal_machine_test_access::ensure_device_open(service->machine(), 0), seal_error(-1099));
}

TEST_F(ServiceOnRig, SlotCountNeverPassesTheTenSlotRecords)
{
    load("serial_rig.umockdev");
    serve_tty("/dev/ttyUSB0", machine_id(3, 12));
    EXPECT_EQ(service->machine().get_machine_id(), 3);
    EXPECT_EQ(service->machine().get_machine_model(), "VOR-P61");
    EXPECT_EQ(service->machine().current_slot_count(), 10);
}

// ------------------------------------------------------------ cfg.json

struct cfg_case {
    const char* name;
    const char* contents;  // null: no file
    int error_lines;
    bool trace;
};

void PrintTo(const cfg_case& c, std::ostream* os)
{
    *os << c.name;
}

class CfgJson : public ServiceOnRig, public ::testing::WithParamInterface<cfg_case> {};

TEST_P(CfgJson, ReadAtEveryOpening)
{
    const cfg_case& c = GetParam();
    if (c.contents) write_file(beside_executable("cfg.json"), c.contents);
    get_logger()->set_level(spdlog::level::info);
    test::log_capture log;
    EXPECT_EQ(service->machine().open_seal_device(0), seal_error(-1099));
    const bool trace = get_logger()->level() == spdlog::level::trace;
    get_logger()->set_level(spdlog::level::trace);
    EXPECT_EQ(log.count("json"), c.error_lines);
    EXPECT_EQ(trace, c.trace);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CfgJson,
    ::testing::Values(cfg_case{"missing", nullptr, 0, false}, cfg_case{"not_json", "{volog", 1, false},
                      cfg_case{"volog_trace", R"({"volog":{"level":1}})", 0, true},
                      cfg_case{"volog_other", R"({"volog":{"level":2}})", 0, false},
                      cfg_case{"kept_values", R"({"CAMERA_PARAM":{"SideRate":1.5,"PreAlarm":null},
                                                  "SEALRANGE":{"RANGE_LEFT":3},"volog":{"level":1}})",
                               0, true},
                      // A wrong-typed section ends the reading: "volog" is not read.
                      cfg_case{"section_not_object", R"({"CAMERA_PARAM":5,"volog":{"level":1}})", 1, false},
                      cfg_case{"value_not_number", R"({"SEALRANGE":{"RANGE_TOP":"x"},"volog":{"level":1}})",
                               1, false}),
    kelo::test::case_name());

// ------------------------------------------------------------ machine key

struct key_case {
    const char* name;
    const char* key_cipher;  // "vqx.ini" KeyCipher; null: default
    bool forty;              // a 40-character text, else the 16 digits
    bool right_key;
    // The 40 characters as worked out once outside this program, for the
    // test key under the default KeyCipher; null: made by key_text40.
    const char* literal = nullptr;
};

void PrintTo(const key_case& c, std::ostream* os)
{
    *os << c.name;
}

class MachineKey : public ServiceOnRig, public ::testing::WithParamInterface<key_case> {};

// The parameter block reads only under the session key derived from the
// right machine key: the simulator refuses scrambled headers it cannot read.
TEST_P(MachineKey, KeyTextDerivesTheSessionKey)
{
    const key_case& c = GetParam();
    std::uint32_t k[4] = {0x9E3779B9, 0x7F4A7C15, 0xF39CC060, 0x5CEDC834};
    if (c.key_cipher) {
        write_file(beside_executable("vqx.ini"), fmt::format("[KeloSeal]\nKeyCipher={}\n", c.key_cipher));
        for (int i = 0; i < 4; ++i) k[i] = static_cast<std::uint32_t>(std::stoul(std::string(c.key_cipher).substr(8 * i, 8), nullptr, 16));
    }
    load("serial_rig.umockdev");
    sim::machine& m = serve_tty("/dev/ttyUSB0", machine_id(4));
    prepare(m);
    if (!c.right_key) m.set_machine_key(key_first ^ 1, key_second);

    const std::string key = c.literal ? c.literal : c.forty ? key_text40(k) : key_text16;
    const std::error_code ec = service->flows().load_machine_param(task_for(4, key, 1));
    if (!c.right_key) {
        EXPECT_EQ(ec.category(), protocol_error_category()) << ec.message();
        return;
    }
    // A serial machine gets no camera 1.
    EXPECT_EQ(ec, seal_error(-3));
    int reads = 0;
    for (const auto& r : m.requests()) {
        if (r.type == type_read_block) {
            ++reads;
            EXPECT_EQ(r.status, 0u);
        }
    }
    EXPECT_EQ(reads, 68 + 5 + 2);  // parameter block, seal identities, 40 bytes at 48
}

INSTANTIATE_TEST_SUITE_P(Texts, MachineKey,
                         ::testing::Values(key_case{"hex16", nullptr, false, true},
                                           key_case{"forty", nullptr, true, true},
                                           key_case{"forty_known_text", nullptr, true, true,
                                                    "A5A5A5A58B392872DB57B01C1111111122222222"},
                                           key_case{"forty_own_cipher", "00112233445566778899AABBCCDDEEFF", true, true},
                                           key_case{"hex16_wrong_key", nullptr, false, false},
                                           key_case{"forty_wrong_key", nullptr, true, false}),
                         kelo::test::case_name());

TEST_F(ServiceOnRig, KeyOfThreeCharactersFailsBeforeAnyMachineRead)
{
    load("serial_rig.umockdev");
    sim::machine& m = serve_tty("/dev/ttyUSB0", machine_id(4));
    prepare(m);
    EXPECT_EQ(service->flows().load_machine_param(task_for(4, "ABC", 1)), seal_error(-1002));
    for (const auto& r : m.requests()) EXPECT_NE(r.type, type_read_block);
}

// ------------------------------------------------------------ parameter block

TEST_F(ServiceOnRig, ParameterBlockWrittenBackInAlignedPiecesThenTheTime)
{
    load("serial_rig.umockdev");
    sim::machine& m = serve_tty("/dev/ttyUSB0", machine_id(4));
    prepare(m);
    ASSERT_EQ(service->flows().load_machine_param(task_for(4, key_text16, 1)), seal_error(-3));
    m.clear_requests();

    ASSERT_FALSE(service->machine().save_seal_pressure_times({1111, 2222, 70000}));

    std::vector<std::uint8_t> expected = pattern_block();
    const int pressures[] = {1111, 2222, 70000 & 0xFFFF};
    for (int i = 0; i < 3; ++i) {
        const std::size_t at = slot_records_offset + slot_record_size * i + 6;
        expected[at] = static_cast<std::uint8_t>(pressures[i]);
        expected[at + 1] = static_cast<std::uint8_t>(pressures[i] >> 8);
    }
    EXPECT_EQ(m.memory(machine_param_address, machine_param_size), expected);

    // 16 bytes up to the boundary, 23 pieces of 32, 8 bytes, then the time.
    std::vector<std::pair<std::uint32_t, std::size_t>> pieces;
    for (const auto& r : m.requests()) {
        ASSERT_EQ(r.type, type_write_block);
        ASSERT_EQ(r.status, 0u);
        pieces.emplace_back(le32(r.payload, 0), r.payload[4]);
    }
    std::vector<std::pair<std::uint32_t, std::size_t>> want{{5456, 16}};
    for (std::uint32_t a = 5472; a < 6208; a += 32) want.emplace_back(a, 32);
    want.emplace_back(6208, 8);
    want.emplace_back(272, 8);
    EXPECT_EQ(pieces, want);

    const std::vector<std::uint8_t> stamp = m.memory(device_time_address, 8);
    std::int64_t seconds = 0;
    for (int i = 7; i >= 0; --i) seconds = (seconds << 8) | stamp[i];
    EXPECT_LE(std::llabs(seconds - static_cast<std::int64_t>(std::time(nullptr))), 60);
    EXPECT_EQ(service->machine().get_seal_pressure_times()[1], 2222);
}

// ------------------------------------------------------------ door check

TEST_F(ServiceOnRig, SealingTaskRefusedWhileTheElectronicLockIsOpen)
{
    load("serial_rig.umockdev");
    sim::machine& m = serve_tty("/dev/ttyUSB0", machine_id(4));
    prepare(m);
    m.modify([](sim::machine_state& s) { s.status_byte = 0x20; });
    expect_box("ERR-0x01 安全门电子锁未关闭！");
    test::log_capture log;
    EXPECT_EQ(service->flows().load_machine_param(task_for(4, key_text16, 0)), seal_error(-1004));
    EXPECT_EQ(hub.shown(), boxes_expected);
    EXPECT_EQ(log.count("Initial\tERR-0x01 安全门电子锁未关闭"), 1);
}

class HidMachine : public ServiceOnRig {
protected:
    void SetUp() override
    {
        ServiceOnRig::SetUp();
        fs::create_directories(socket_dir / "frames");
        pattern = test::write_frame_sequence((socket_dir / "frames").string(), 60, 320, 240);
        opener = std::make_unique<test::scoped_opener>(test::sequence_opener(pattern));
        load("hid_rig.umockdev");
        machine = &serve_hid(machine_id(8));
        prepare(*machine);
    }

    void TearDown() override
    {
        ServiceOnRig::TearDown();
        opener.reset();
    }

    sim::hid_link& cables() { return *machines.back()->hid; }

    // The cable pulled while the machine works on a status read: the read
    // fails and the session's device is closed. The cable stays out.
    void cut_mid_exchange()
    {
        machine->inject(sim::faults::silent());
        auto reading = std::async(std::launch::async, [this] {
            std::uint8_t status = 0;
            return seal_machine_test_access::read_status_byte(service->machine(), status);
        });
        ASSERT_TRUE(machine->wait_for_requests(1, 10s));
        cables().cut();
        ASSERT_EQ(reading.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(reading.get());
    }

    std::string pattern;
    std::unique_ptr<test::scoped_opener> opener;
    sim::machine* machine = nullptr;
};

TEST_F(HidMachine, MaintenanceTaskWarnsOfTheOpenDoorAndGoesOn)
{
    machine->modify([](sim::machine_state& s) { s.status_byte = 0x20; });
    expect_box("ERR-0x04 安全门电子锁未关闭，请在维护操作结束后尽快关闭安全门！");
    EXPECT_NO_ERROR(service->flows().load_machine_param(task_for(8, key_text16, 1)));
    EXPECT_EQ(hub.shown(), boxes_expected);
}

TEST_F(HidMachine, SafeBoardEngagedByTheLoadingAndReleasedWithTheMachine)
{
    write_file(beside_executable("vqx.ini"), "[KeloSeal]\nUseSafeBoad=1\n");
    ASSERT_NO_ERROR(service->flows().load_machine_param(task_for(8, key_text16, 1)));
    EXPECT_TRUE(machine->state().safe_board_engaged);
    service->machine().release_device();
    EXPECT_FALSE(machine->state().safe_board_engaged);
    EXPECT_EQ(service->machine().current_device_id(), 0);
}

TEST_F(HidMachine, CloseWaitsForAnExchangeInProgress)
{
    ASSERT_NO_ERROR(service->flows().load_machine_param(task_for(8, key_text16, 1)));
    machine->clear_requests();
    machine->inject(sim::faults::late(400ms));
    auto reading = std::async(std::launch::async, [this] {
        std::uint8_t status = 0;
        return seal_machine_test_access::read_status_byte(service->machine(), status);
    });
    ASSERT_TRUE(machine->wait_for_requests(1, 10s));
    service->machine().close_devices();
    ASSERT_EQ(reading.wait_for(30s), std::future_status::ready);
    EXPECT_NO_ERROR(reading.get());
    std::uint8_t status = 0;
    EXPECT_EQ(seal_machine_test_access::read_status_byte(service->machine(), status), std::error_code(EBADF, std::system_category()));
}

// ------------------------------------------------------------ a failing link

// The cable pulled while the machine works on a request, then put back: the
// next request opens the machine again, without a release in between.
TEST_F(HidMachine, LinkCutMidExchangeIsOpenedAgainByTheNextRequest)
{
    ASSERT_NO_ERROR(service->flows().load_machine_param(task_for(8, key_text16, 1)));
    machine->clear_requests();
    cut_mid_exchange();
    cables().restore();

    machine->clear_requests();
    EXPECT_NO_ERROR(service->machine().open_paper_door());
    EXPECT_EQ(machine->state().status_byte & status_paper_door_closed, 0);
    const auto types = types_of(machine->requests());
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), type_hand_shake);
    EXPECT_EQ(types.back(), 0x11);
}

// A window's action on the operator's thread (this test's) while the line
// is closed and the machine is plugged in but silent: answered with "not
// ready" within one exchange's time, the reopening left to run behind it;
// once the machine answers again, a later window action goes through.
TEST_F(HidMachine, WindowActionNeverWaitsForTheReopening)
{
    constexpr auto read_timeout = 3000ms;
    service->machine().set_machine_read_timeout(static_cast<int>(read_timeout.count()));
    ASSERT_NO_ERROR(service->flows().load_machine_param(task_for(8, key_text16, 1)));
    cut_mid_exchange();
    machine->inject(sim::faults::silent(), 1000);
    cables().restore();

    std::uint16_t mask = 0;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(service->machine().get_seal_lock_states(mask, 1), seal_error(-1));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, read_timeout);

    machine->clear_faults();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::error_code ec = seal_error(-1);
    while (ec && std::chrono::steady_clock::now() < deadline) {
        const auto tried = std::chrono::steady_clock::now();
        ec = service->machine().get_seal_lock_states(mask, 1);
        EXPECT_LT(std::chrono::steady_clock::now() - tried, read_timeout);
        if (ec) std::this_thread::sleep_for(50ms);
    }
    EXPECT_NO_ERROR(ec);
}

// A machine that comes back at the machine's node after its line failed
// mid-task, and what the task may send it.
class ReplugMidTask : public HidMachine {
protected:
    void SetUp() override
    {
        HidMachine::SetUp();
        ASSERT_NO_ERROR(service->flows().load_machine_param(task_for(8, key_text16, 1)));
        cut_under_the_next_request();
    }

    // The cable pulled while the machine keeps the `nth` request from now
    // unanswered (a handshake when `type` is one); the request fails.
    void cut_under_the_next_request(int nth = 1, std::uint8_t type = 0)
    {
        sim::hid_link& cable = *machines.back()->hid;
        machine->clear_requests();
        if (type == 0)
            machine->inject(sim::faults::silent());
        else
            machine->inject_on(type, nth, sim::faults::silent());
        auto reading = std::async(std::launch::async, [this] {
            std::uint8_t status = 0;
            return seal_machine_test_access::read_status_byte(service->machine(), status);
        });
        ASSERT_TRUE(machine->wait_for_requests(static_cast<std::size_t>(nth), 10s));
        cable.cut();
        ASSERT_EQ(reading.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(reading.get());
        cable.restore();
    }

    // The machine at the node after the cut: machine 8 itself, or another
    // one under `id` that knows the same machine key.
    sim::machine& plug(std::uint32_t id)
    {
        if (id == 8) return *machine;
        machines.back()->hid.reset();
        sim::machine& other = serve_hid(machine_id(id));
        prepare(other);
        return other;
    }

    // Which requests reached `m`, and whether its paper door opened.
    static void expect_only_handshakes(const sim::machine& m)
    {
        for (const auto& r : m.requests()) EXPECT_EQ(r.type, type_hand_shake);
        EXPECT_NE(m.state().status_byte & status_paper_door_closed, 0);
    }
};

struct replug_case {
    const char* name;
    // The first reopen's own handshake fails too, leaving no device id.
    bool reopen_handshake_cut;
    std::uint32_t plugged_id;
};

class ReplugAfterTheLineFailed : public ReplugMidTask, public ::testing::WithParamInterface<replug_case> {};

// The task's machine back at its node is used again; another one there gets
// nothing but handshakes, and the request fails as with no machine.
TEST_P(ReplugAfterTheLineFailed, OnlyTheTasksMachineTakesItsCommands)
{
    const replug_case& c = GetParam();
    // The probe's handshake is answered, the new session's is cut.
    if (c.reopen_handshake_cut) cut_under_the_next_request(2, type_hand_shake);
    sim::machine& plugged = plug(c.plugged_id);
    plugged.clear_requests();

    std::uint8_t status = 0;
    if (c.plugged_id == 8) {
        EXPECT_NO_ERROR(seal_machine_test_access::read_status_byte(service->machine(), status));
        EXPECT_NO_ERROR(service->machine().open_paper_door());
        EXPECT_EQ(plugged.state().status_byte & status_paper_door_closed, 0);
        return;
    }
    EXPECT_EQ(seal_machine_test_access::read_status_byte(service->machine(), status), seal_error(-1099));
    EXPECT_TRUE(service->machine().open_paper_door());
    expect_only_handshakes(plugged);
}

INSTANTIATE_TEST_SUITE_P(Machine, ReplugAfterTheLineFailed,
                         ::testing::Values(replug_case{"SameMachine", false, 8},
                                           replug_case{"SameMachineAfterAFailedReopen", true, 8},
                                           replug_case{"OtherMachine", false, 9},
                                           replug_case{"OtherMachineAfterAFailedReopen", true, 9}),
                         test::case_name());

// The machine at the node changes between the reopen's search and the new
// session's handshake: the session is not used.
TEST_F(ReplugMidTask, MachineChangedAfterTheSearchTakesNoCommand)
{
    machine->clear_requests();
    // The search's handshake answered late, as machine 8.
    machine->inject_on(type_hand_shake, 1, sim::faults::late(300ms));
    auto reading = std::async(std::launch::async, [this] {
        std::uint8_t status = 0;
        return seal_machine_test_access::read_status_byte(service->machine(), status);
    });
    ASSERT_TRUE(machine->wait_for_requests(1, 10s));
    machine->set_identity(machine_id(9));
    ASSERT_EQ(reading.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(reading.get(), seal_error(-1099));
    EXPECT_TRUE(service->machine().open_paper_door());
    expect_only_handshakes(*machine);
}

// The reopen's vetting handshake goes unanswered once; the machine at the
// node then answers as `answers_as`, asked its id first or not. The task's
// machine speaks under the task's key again (the simulator takes only
// headers under it); another one gets nothing but handshakes.
struct unanswered_vetting_case {
    const char* name;
    std::uint32_t answers_as;
    bool id_asked_first;
};

class UnansweredVetting : public ReplugMidTask, public ::testing::WithParamInterface<unanswered_vetting_case> {};

TEST_P(UnansweredVetting, TheTasksKeyGoesOnlyToTheTasksMachine)
{
    const unanswered_vetting_case& c = GetParam();
    // Devices opened from now on wait this long for an answer.
    service->machine().set_machine_read_timeout(2000);
    machine->clear_requests();
    // The search's handshake is answered, the new session's is not.
    machine->inject_on(type_hand_shake, 2, sim::faults::silent());
    std::uint8_t status = 0;
    EXPECT_TRUE(seal_machine_test_access::read_status_byte(service->machine(), status));
    ASSERT_EQ(machine->requests().size(), 2u);
    if (c.answers_as != 8) machine->set_identity(machine_id(c.answers_as));
    machine->clear_requests();

    if (c.id_asked_first) {
        EXPECT_EQ(service->machine().get_machine_id(), c.answers_as == 8 ? 8 : -1);
    }
    if (c.answers_as == 8) {
        EXPECT_NO_ERROR(seal_machine_test_access::read_status_byte(service->machine(), status));
        EXPECT_NO_ERROR(service->machine().open_paper_door());
        EXPECT_EQ(machine->state().status_byte & status_paper_door_closed, 0);
        for (const auto& r : machine->requests()) EXPECT_EQ(r.status, 0u);
        return;
    }
    EXPECT_EQ(seal_machine_test_access::read_status_byte(service->machine(), status), seal_error(-1099));
    EXPECT_TRUE(service->machine().open_paper_door());
    expect_only_handshakes(*machine);
}

INSTANTIATE_TEST_SUITE_P(Machine, UnansweredVetting,
                         ::testing::Values(unanswered_vetting_case{"SameMachine", 8, false},
                                           unanswered_vetting_case{"SameMachineAskedItsId", 8, true},
                                           unanswered_vetting_case{"OtherMachine", 9, false},
                                           unanswered_vetting_case{"OtherMachineAskedItsId", 9, true}),
                         test::case_name());

// The machine at the node changes between the first search and the task's
// first read under its key: the other machine gets no key and no command.
TEST_F(HidMachine, MachineChangedAfterTheFirstSearchTakesNoKey)
{
    machine->clear_requests();
    // The search's handshake answered late, as machine 8.
    machine->inject_on(type_hand_shake, 1, sim::faults::late(300ms));
    auto loading = std::async(std::launch::async,
                              [this] { return service->flows().load_machine_param(task_for(8, key_text16, 1)); });
    ASSERT_TRUE(machine->wait_for_requests(1, 10s));
    machine->set_identity(machine_id(9));
    ASSERT_EQ(loading.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(loading.get(), seal_error(-1099));
    for (const auto& r : machine->requests()) EXPECT_EQ(r.type, type_hand_shake);
}

// "SealRelease" while an opening waits behind another: the waiting one,
// asked for before the release, opens nothing after it.
TEST_F(HidMachine, ReleaseWhileAnOpeningWaitsLeavesTheMachineClosed)
{
    // The first opening's search answered slowly, holding the opening.
    machine->inject_on(type_hand_shake, 1, sim::faults::late(1500ms));
    auto first = std::async(std::launch::async, [this] { return service->machine().ensure_device_ready(); });
    ASSERT_TRUE(machine->wait_for_requests(1, 10s));
    auto releasing = std::async(std::launch::async, [this] { service->machine().release_device(); });
    std::this_thread::sleep_for(300ms);
    auto waiting = std::async(std::launch::async, [this] { return service->machine().ensure_device_ready(); });
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(releasing.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    first.get();
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(kelo_hid_standin_open_handles(), 0);
    EXPECT_EQ(service->machine().current_device_id(), 0);
    // A caller asking after the release opens it again.
    EXPECT_NO_ERROR(service->machine().ensure_device_ready());
    EXPECT_EQ(kelo_hid_standin_open_handles(), 1);
}

// A lock-free caller (as the GUI's lock-state read) and a caller under the
// service mutex open the closed machine at the same moment: they open it one
// after the other, never holding two devices.
TEST_F(HidMachine, TwoThreadsOpeningTheMachineOpenItOnce)
{
    // Slow answers keep each opening long enough to overlap the other.
    machine->inject(sim::faults::late(150ms), 6);
    kelo_hid_standin_reset_peak();
    std::atomic<bool> go{false};
    auto lock_free = std::async(std::launch::async, [&] {
        while (!go) std::this_thread::yield();
        return service->machine().ensure_device_ready();
    });
    auto under_mutex = std::async(std::launch::async, [&] {
        while (!go) std::this_thread::yield();
        return service->machine().get_machine_id();
    });
    go = true;
    ASSERT_EQ(lock_free.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(under_mutex.wait_for(60s), std::future_status::ready);
    EXPECT_NO_ERROR(lock_free.get());
    EXPECT_EQ(under_mutex.get(), 8);
    EXPECT_EQ(kelo_hid_standin_peak_handles(), 1);
    EXPECT_EQ(kelo_hid_standin_open_handles(), 1);
    for (const auto& r : machine->requests()) EXPECT_EQ(r.status, 0u);
}

// ------------------------------------------------------------ cameras

TEST_F(HidMachine, CameraOneCroppedByTheParameterBlockMargins)
{
    ASSERT_NO_ERROR(service->flows().load_machine_param(task_for(8, key_text16, 1)));
    cv::Mat picture;
    ASSERT_FALSE(service->cameras().take_photo(picture, camera_role::document));
    // 320 x 240 less left 10, right 30, top 20, bottom 40.
    EXPECT_EQ(picture.cols, 280);
    EXPECT_EQ(picture.rows, 180);
    const cv::Vec3b corner = picture.at<cv::Vec3b>(0, 0);
    EXPECT_EQ(corner[1], 10);  // green: x
    EXPECT_EQ(corner[2], 20);  // red: y
}

// Camera 1's frame pattern (green x, red y) less the rig's margins, left 10
// and top 20: true when every pixel of `picture` is where it belongs.
bool whole_pattern(const cv::Mat& picture)
{
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            const cv::Vec3b p = picture.at<cv::Vec3b>(y, x);
            if (p[1] != (x + 10) % 256 || p[2] != (y + 20) % 256) return false;
        }
    }
    return true;
}

// Photographs are read into a buffer kept from one to the next: a picture
// the caller still holds keeps its pixels, a picture of another size comes
// whole, and once the caller lets go the next photograph reuses the buffer.
TEST_F(HidMachine, KeptPhotographBufferLeavesHeldPicturesAlone)
{
    ASSERT_NO_ERROR(service->flows().load_machine_param(task_for(8, key_text16, 1)));
    cv::Mat first;
    ASSERT_NO_ERROR(service->cameras().take_photo(first, camera_role::document));
    const cv::Mat first_copy = first.clone();
    cv::Mat second;
    ASSERT_NO_ERROR(service->cameras().take_photo(second, camera_role::document));
    ASSERT_NE(test::frame_number(second), test::frame_number(first));
    EXPECT_EQ(cv::norm(first, first_copy, cv::NORM_INF), 0.0);
    const cv::Mat second_copy = second.clone();

    // Camera 1 opened again on frames of another size.
    fs::create_directories(socket_dir / "small");
    const test::scoped_opener small{
        test::sequence_opener(test::write_frame_sequence((socket_dir / "small").string(), 30, 200, 150))};
    ASSERT_NO_ERROR(service->cameras().close_camera(camera_role::document));
    cv::Mat third;
    ASSERT_NO_ERROR(service->cameras().take_photo(third, camera_role::document));
    EXPECT_EQ(third.cols, 200 - 40);
    EXPECT_EQ(third.rows, 150 - 60);
    EXPECT_TRUE(whole_pattern(third));
    EXPECT_EQ(cv::norm(first, first_copy, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(second, second_copy, cv::NORM_INF), 0.0);
    EXPECT_TRUE(whole_pattern(first));

    // Let go: the next photograph is read into the same buffer.
    const uchar* const buffer = third.datastart;
    first.release();
    second.release();
    third.release();
    cv::Mat fourth;
    ASSERT_NO_ERROR(service->cameras().take_photo(fourth, camera_role::document));
    EXPECT_EQ(fourth.datastart, buffer);
    EXPECT_EQ(fourth.cols, 160);
    EXPECT_TRUE(whole_pattern(fourth));
}

// The first luminance quantiser of a baseline JPEG.
int first_quantiser(const std::vector<unsigned char>& jpeg)
{
    for (std::size_t i = 0; i + 5 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) return jpeg[i + 5];
    }
    return -1;
}

TEST_F(HidMachine, JpegAtTheConfiguredQuality)
{
    ASSERT_NO_ERROR(service->flows().load_machine_param(task_for(8, key_text16, 1)));
    // libjpeg scales the base quantiser 16 by 5000/q (q < 50) or 200 - 2q.
    const struct {
        int quality;
        int quantiser;
    } cases[] = {{30, 27}, {80, 6}};
    for (const auto& c : cases) {
        write_file(beside_executable("vqx.ini"), fmt::format("[Camera]\nJpegQuality={}\n", c.quality));
        service->cameras().load_jpeg_params();
        std::vector<unsigned char> jpeg;
        ASSERT_FALSE(service->cameras().take_jpeg(jpeg, camera_role::document));
        EXPECT_EQ(first_quantiser(jpeg), c.quantiser) << c.quality;
        const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_COLOR);
        EXPECT_EQ(decoded.cols, 280);
    }
}

TEST_F(HidMachine, RecordingUnderTheImageFolderNamedByTaskAndTime)
{
    write_file(beside_executable("vqx.ini"), "[Camera]\nMaxWriteFram2=5\nRecordFPS2=10\n");
    ASSERT_NO_ERROR(service->flows().load_machine_param(task_for(8, key_text16, 1)));
    service->life().change([](task_record& t) { t.taskID = "T1"; });
    std::string target;
    ASSERT_FALSE(service->cameras().start_video_record(camera_role::front, target));
    EXPECT_EQ(fs::path(target).parent_path(), fs::path(image_dir()));
    EXPECT_TRUE(std::regex_match(fs::path(target).filename().string(), std::regex(R"(T1_\d{14}\.avi)"))) << target;
    const std::string first_segment = target.substr(0, target.size() - 4) + "_1.avi";
    // The first segment is written once the camera has delivered its first
    // frames, which takes a while on a loaded machine.
    bool appeared = false;
    for (int i = 0; i < 600 && !appeared; ++i) {
        appeared = fs::exists(first_segment) && fs::file_size(first_segment) > 0;
        if (!appeared) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(appeared) << first_segment;
    service->cameras().stop_camera_record(camera_role::front);
    service->cameras().close_camera(camera_role::front);
}

TEST_F(HidMachine, RecordingTargetWithoutAnExtensionIsRefused)
{
    ASSERT_NO_ERROR(service->flows().load_machine_param(task_for(8, key_text16, 1)));
    std::string target = image_dir() + "/rec";
    test::log_capture log;
    EXPECT_EQ(service->cameras().start_video_record(camera_role::front, target), seal_error(-16));
    EXPECT_EQ(log.count("no extension to choose the container by"), 1);
    service->cameras().close_camera(camera_role::front);
}

TEST_F(HidMachine, ImageFolderThatCannotBeCreated)
{
    ASSERT_NO_ERROR(service->flows().load_machine_param(task_for(8, key_text16, 1)));
    write_file(image_dir(), "not a folder");
    std::string target;
    EXPECT_EQ(service->cameras().start_video_record(camera_role::front, target), seal_error(-1009));
}

}  // namespace
