// The seal service's machine operations against the simulated machine and
// the fake back-end: stamping at converted positions, the paper wait, seal
// locks and tags, the paper door, the safety door with its recordings and
// log entries, the end of maintenance, the auxiliary output, and the rule
// that the GUI thread never waits for the service mutex.
#include "machine_ops_rig.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "app/error_category.h"
#include "app/paths.h"
#include "service/text_codec.h"
#include "support/case_name.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using namespace kelo;
using bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::uint8_t cmd_paper_door = 0x11;
constexpr std::uint8_t cmd_safety_door = 0x12;
constexpr std::uint8_t cmd_stock_lock = 0x18;
constexpr std::uint8_t cmd_status = 0x21;
constexpr std::uint8_t cmd_flags = 0x27;
constexpr std::uint8_t cmd_stamp_ink = 0x33;
constexpr std::uint8_t cmd_select = 0x35;
constexpr std::uint8_t cmd_stamp_dry = 0x37;
constexpr std::uint8_t cmd_press = 0x3C;
constexpr std::uint8_t cmd_aux = 0x43;
constexpr std::uint8_t cmd_locks = 0x46;
constexpr std::uint8_t cmd_word = 0x47;
constexpr std::uint8_t cmd_rfid = 0x53;

constexpr std::uint8_t paper_closed = 0x20;
constexpr std::uint8_t elock_closed = 0x10;
constexpr std::uint32_t refusal = 0xFFFF0042u;

const std::error_code busy = seal_error(-1008);

std::error_code machine_refusal()
{
    return protocol_error(static_cast<int>(refusal));
}

// The next `passed` answers go through, the one after refuses.
void refuse_after(sim::machine& m, int passed)
{
    if (passed > 0) m.inject(sim::answer_fault{}, passed);
    m.inject(sim::faults::status(refusal), 1);
}

// Ends the test program when the test does not reach its end in time: a
// deadlock on the GUI thread would otherwise hang it for good.
class watchdog {
public:
    explicit watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: the test is stuck, a thread waits for good\n");
                  std::_Exit(1);
              }
          })
    {
    }
    ~watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

class MachineOps : public test::machine_ops_rig {
protected:
    void SetUp() override
    {
        machine_ops_rig::SetUp();
        if (HasFatalFailure()) return;
        load_task();
        if (HasFatalFailure()) return;
    }

    // The cable pulled and put back: the next request meets the dead line
    // and fails with its own error, closing the device.
    std::error_code pull_and_replug()
    {
        link->cut();
        link->restore();
        int door = -1;
        return service->machine().get_door_state(door);
    }
};

// ------------------------------------------------------------ stamping

struct stamp_case {
    const char* name;
    int slot;
    int angle;
    bool ink;
    bool cross_page;
    bytes select;  // payload of 0x35: slot, angle
    bytes press;   // payload of 0x3C: 02, press time
    bytes stamp;   // payload of the stamp; empty: not looked at
};

// Named in test listings by its name alone.
void PrintTo(const stamp_case& c, std::ostream* os)
{
    *os << c.name;
}

class SealControl : public MachineOps, public ::testing::WithParamInterface<stamp_case> {};

TEST_P(SealControl, SelectPressureAndStampAtTheConvertedPosition)
{
    const stamp_case& c = GetParam();
    ASSERT_NO_ERROR(service->machine().seal_control(c.slot, 1000, 600, c.angle, c.ink, c.cross_page));
    const std::uint8_t stamp_type = c.ink ? cmd_stamp_ink : cmd_stamp_dry;
    EXPECT_EQ(received_types(), (bytes{cmd_status, cmd_select, cmd_press, stamp_type}));
    EXPECT_EQ(payloads(cmd_select), std::vector<bytes>{c.select});
    EXPECT_EQ(payloads(cmd_press), std::vector<bytes>{c.press});
    if (!c.stamp.empty()) {
        EXPECT_EQ(payloads(stamp_type), std::vector<bytes>{c.stamp});
    }
    for (const auto& r : received()) EXPECT_EQ(r.status, 0u) << int(r.type);
    EXPECT_EQ(machine->stamps().size(), 1u);
}

// Slot 2 holds 1200 (02 B0 04); 1700 with the cross-page extra (02 A4 06).
// Slot 3 holds 12000, beyond the machine's range: 1000 (02 E8 03), 1500 (02
// DC 05) across pages. Angles 90 (5A 00) and 270 (0E 01).
INSTANTIATE_TEST_SUITE_P(
    Cases, SealControl,
    ::testing::Values(
        stamp_case{"example", 2, 100, true, false, {2, 0x64, 0}, {2, 0xB0, 0x04}, {0x78, 0x07, 0xB6, 0x03, 0}},
        stamp_case{"without_ink", 2, 100, false, false, {2, 0x64, 0}, {2, 0xB0, 0x04}, {0x78, 0x07, 0xB6, 0x03, 0}},
        stamp_case{"angle_minus_90", 2, -90, true, false, {2, 0x0E, 0x01}, {2, 0xB0, 0x04}, {}},
        stamp_case{"cross_0", 2, 0, true, true, {2, 0x5A, 0}, {2, 0xA4, 0x06}, {}},
        stamp_case{"cross_89", 2, 89, true, true, {2, 0x5A, 0}, {2, 0xA4, 0x06}, {}},
        stamp_case{"cross_90", 2, 90, true, true, {2, 0x0E, 0x01}, {2, 0xA4, 0x06}, {}},
        stamp_case{"cross_269", 2, 269, true, true, {2, 0x0E, 0x01}, {2, 0xA4, 0x06}, {}},
        stamp_case{"cross_270", 2, 270, true, true, {2, 0x5A, 0}, {2, 0xA4, 0x06}, {}},
        stamp_case{"cross_359", 2, 359, true, true, {2, 0x5A, 0}, {2, 0xA4, 0x06}, {}},
        stamp_case{"pressure_beyond_range", 3, 0, true, false, {3, 0, 0}, {2, 0xE8, 0x03}, {}},
        stamp_case{"pressure_beyond_range_cross", 3, 0, true, true, {3, 0x5A, 0}, {2, 0xDC, 0x05}, {}}),
    kelo::test::case_name());

TEST_F(MachineOps, SealControlRefusesBeforeAnyMovement)
{
    const struct {
        const char* name;
        int slot;
        std::uint8_t status_byte;
        std::error_code result;
        bytes sent;
    } cases[] = {
        {"slot_0", 0, elock_closed | paper_closed, seal_error(-17), {}},
        {"slot_past_the_count", 7, elock_closed | paper_closed, seal_error(-17), {}},
        {"paper_door_open", 2, elock_closed, seal_error(-72), {cmd_status}},
        {"seal_not_installed", test::rig_slot_not_installed, elock_closed | paper_closed, seal_error(-1098),
         {cmd_status}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine->modify([&](sim::machine_state& s) { s.status_byte = c.status_byte; });
        forget_requests();
        EXPECT_EQ(service->machine().seal_control(c.slot, 1000, 600, 0, true, false), c.result);
        EXPECT_EQ(received_types(), c.sent);
    }
    EXPECT_TRUE(machine->stamps().empty());
}

TEST_F(MachineOps, DeviceErrorOnTheStampIsReturned)
{
    refuse_after(*machine, 3);  // status, select, pressure
    EXPECT_EQ(service->machine().seal_control(2, 1000, 600, 100, true, false), machine_refusal());
    EXPECT_EQ(received_types(), (bytes{cmd_status, cmd_select, cmd_press, cmd_stamp_ink}));
    EXPECT_TRUE(machine->stamps().empty());
}

TEST_F(MachineOps, SelectSealSendsTheSlotPressureAndADefinedOneForTheStock)
{
    const struct {
        int slot;
        unsigned angle;
        bytes select;
        bytes press;
    } cases[] = {
        {0, 0, {0, 0, 0}, {2, 0xE8, 0x03}},           // back to the stock: 1000
        {2, 45, {2, 0x2D, 0}, {2, 0xB0, 0x04}},       // 1200
        {3, 0, {3, 0, 0}, {2, 0xE0, 0x2E}},           // 12000 as stored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        forget_requests();
        ASSERT_NO_ERROR(service->machine().select_seal(c.slot, c.angle));
        EXPECT_EQ(received_types(), (bytes{cmd_select, cmd_press}));
        EXPECT_EQ(payloads(cmd_select), std::vector<bytes>{c.select});
        EXPECT_EQ(payloads(cmd_press), std::vector<bytes>{c.press});
    }
    EXPECT_EQ(machine->state().held_seal, 3);
}

// ------------------------------------------------------------ paper

class PaperWait : public MachineOps {
protected:
    // Starts the wait on a thread of its own, as the sealing process does.
    std::future<std::error_code> start_wait(int type)
    {
        return std::async(std::launch::async, [this, type] { return service->machine().wait_paper_ready(type); });
    }

    bool paper_door_open() const { return !(machine->state().status_byte & paper_closed); }

    void close_paper_door()
    {
        machine->modify([](sim::machine_state& s) { s.status_byte |= paper_closed; });
    }

    std::error_code result_of(std::future<std::error_code>& wait)
    {
        const bool ended = test::process_events_until(
            [&] { return wait.wait_for(0s) == std::future_status::ready; }, std::chrono::minutes(1));
        if (!ended) {
            ADD_FAILURE() << "the paper wait did not end";
            std::_Exit(1);
        }
        return wait.get();
    }
};

TEST_F(PaperWait, PromptOfItsTypeUntilTheTrayIsClosed)
{
    const struct {
        const char* name;
        int type;
        int seal_kind;
        const char* prompt;  // null: none
    } cases[] = {
        {"main_seal", 0, 1, "主印章 共需盖3章，当前正在盖第2个章。请放入用印文本，并关闭进纸托盘..."},
        {"attached_seal", 0, 2, "附属印章 共需盖3章，当前正在盖第2个章。请放入用印文本，并关闭进纸托盘..."},
        {"void_page", 1, 1, "请在盖章无效的材料上加盖作废章，然后放入用印机，并关闭进纸托盘..."},
        {"blank_paper", 2, 1, "请放入空白纸，并关闭进纸托盘..."},
        {"no_prompt", 7, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->life().change([&c](task_record& task) {
            task.current_seal_kind = c.seal_kind;
            task.current_requested = 3;
            task.current_ordinal = 2;
        });
        forget_requests();
        const std::size_t seen_before = op->seen().size();

        // The prompt runs its own event loop until it is removed: the
        // operator closes the tray while it is up.
        std::future<std::error_code> wait;
        bool waited = false;
        if (c.prompt) {
            op->expect({QStringLiteral("Sigmora"), QString::fromUtf8(c.prompt), QString(), [&](QDialog&) {
                            waited = paper_door_open() && wait.wait_for(0s) != std::future_status::ready;
                            close_paper_door();
                        }});
        }
        wait = start_wait(c.type);
        if (c.prompt) {
            EXPECT_TRUE(operator_done());
            EXPECT_TRUE(waited);
        } else {
            ASSERT_TRUE(test::process_events_until([&] { return paper_door_open(); }, 30s));
            close_paper_door();
        }
        EXPECT_NO_ERROR(result_of(wait));

        EXPECT_EQ(payloads(cmd_paper_door), std::vector<bytes>{{0x55}});
        EXPECT_EQ(op->seen().size() - seen_before, c.prompt ? 1u : 0u);
        EXPECT_TRUE(test::process_events_until([] { return test::operator_helper::visible_dialogs().isEmpty(); },
                                               10s));
    }
}

TEST_F(PaperWait, EndsWhenTheProgramCloses)
{
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("请放入空白纸"), QString(),
                [&](QDialog&) { hub->begin_closing(); }});
    auto wait = start_wait(2);
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(result_of(wait), seal_error(-72));
    EXPECT_TRUE(paper_door_open());
}

TEST_F(PaperWait, FailedDoorCommandIsReturned)
{
    refuse_after(*machine, 0);
    test::log_capture log;
    auto wait = start_wait(2);
    EXPECT_EQ(result_of(wait), machine_refusal());
    EXPECT_EQ(log.count("open paper door failed"), 1);
    EXPECT_TRUE(op->seen().empty());
}

// The machine goes quiet once the blank-sheet prompt is up: unplugged but
// for one answered poll every `answers_every` (as a machine answering once
// every 50 s against the minute), or plugged in and silent under the
// program's own read time-out. The wait ends with the box within about the
// limit plus a poll, counted from when the machine went quiet.
struct quiet_machine_case {
    const char* name;
    std::chrono::milliseconds answers_every;  // zero: plugged in and silent
};

void PrintTo(const quiet_machine_case& c, std::ostream* os)
{
    *os << c.name;
}

class QuietMachine : public PaperWait, public ::testing::WithParamInterface<quiet_machine_case> {
protected:
    void TearDown() override
    {
        stop = true;
        if (answering.joinable()) answering.join();
        PaperWait::TearDown();
    }

    std::size_t status_answers() const
    {
        std::size_t n = 0;
        for (const auto& r : machine->requests()) n += r.type == cmd_status && r.answered ? 1 : 0;
        return n;
    }

    // Unplugged, and plugged in again every `period` until one status read
    // is answered.
    void answer_rarely(std::chrono::milliseconds period)
    {
        link->cut();
        answering = std::thread([this, period] {
            while (!stop) {
                for (auto slept = 0ms; slept < period && !stop; slept += 50ms) std::this_thread::sleep_for(50ms);
                if (stop) return;
                const std::size_t before = status_answers();
                link->restore();
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                while (!stop && status_answers() == before && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(5ms);
                link->cut();
            }
        });
    }

    std::atomic<bool> stop{false};
    std::thread answering;
};

TEST_P(QuietMachine, BoxWithinTheLimitOfTheMachineGoingQuiet)
{
    const quiet_machine_case& c = GetParam();
    constexpr auto limit = 6s;
    service->machine().set_machine_away_limit(limit);
    std::chrono::steady_clock::time_point quiet;
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("请放入空白纸"), QString(), [&](QDialog&) {
                    quiet = std::chrono::steady_clock::now();
                    if (c.answers_every.count() == 0)
                        machine->inject(sim::faults::silent(), -1);
                    else
                        answer_rarely(c.answers_every);
                }});
    expect_box("用印机无响应！");
    auto wait = start_wait(2);
    EXPECT_TRUE(result_of(wait));
    const auto took = std::chrono::steady_clock::now() - quiet;
    EXPECT_TRUE(operator_done());
    // A poll's read time-out and a loaded machine's slack on top of the limit.
    EXPECT_LT(took, limit + 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(PaperWait, QuietMachine,
                         ::testing::Values(quiet_machine_case{"answers_every_5s_against_a_6s_limit", 5000ms},
                                           quiet_machine_case{"silent_but_plugged_in", 0ms}),
                         test::case_name());

TEST_F(MachineOps, OpenPaperDoorOnlyWhenItIsClosed)
{
    ASSERT_NO_ERROR(service->machine().open_paper_door());
    EXPECT_EQ(received_types(), (bytes{cmd_status, cmd_paper_door}));
    EXPECT_EQ(payloads(cmd_paper_door), std::vector<bytes>{{0x55}});
    forget_requests();
    ASSERT_NO_ERROR(service->machine().open_paper_door());
    EXPECT_EQ(received_types(), bytes{cmd_status});
}

// ------------------------------------------------------------ seal locks and tags

// Slot 1 carries its first identifier (unlocked), slot 2 its second
// (locked), slot 3 no tag, slot 4 the all-ones tag, slot 5 an unknown tag,
// slot 6 the second identifier of slot 1.
class SealTags : public MachineOps {
protected:
    void SetUp() override
    {
        MachineOps::SetUp();
        machine->modify([](sim::machine_state& s) {
            s.rfid = {test::rig_first_id(1), test::rig_second_id(2), 0, ~std::uint64_t{0}, 0x9999,
                      test::rig_second_id(1)};
            s.held_seal = 2;
        });
    }
};

TEST_F(SealTags, LockStatesReadFromTheTags)
{
    const struct {
        int empty_as_set;
        std::uint16_t mask;
    } cases[] = {{1, 0x0E}, {0, 0x02}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.empty_as_set);
        forget_requests();
        std::uint16_t mask = 0xFFFF;
        ASSERT_NO_ERROR(service->machine().get_seal_lock_states(mask, c.empty_as_set));
        EXPECT_EQ(mask, c.mask);
        EXPECT_EQ(received_types(), (bytes{cmd_select, cmd_rfid}));
        EXPECT_EQ(payloads(cmd_select), (std::vector<bytes>{{0, 0, 0}}));
    }
    EXPECT_EQ(machine->state().held_seal, 0);
}

TEST_F(SealTags, SetLockStatesSendsTheSlotsThatDiffer)
{
    const struct {
        unsigned wanted;
        std::uint16_t sent;
    } cases[] = {{0x00, 0x22}, {0x3F, 0x01}, {0x02, 0x20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        forget_requests();
        ASSERT_NO_ERROR(service->machine().set_seal_lock_states(c.wanted));
        EXPECT_EQ(received_types(), (bytes{cmd_select, cmd_rfid, cmd_locks}));
        const bytes mask{static_cast<std::uint8_t>(c.sent), static_cast<std::uint8_t>(c.sent >> 8)};
        EXPECT_EQ(payloads(cmd_locks), std::vector<bytes>{mask});
        EXPECT_EQ(machine->state().lock_mask, c.sent);
    }
}

TEST_F(SealTags, TagsAsTextAndIntoTheSlotRecords)
{
    EXPECT_EQ(service->machine().read_rfid2(), "1001,2002,FFFFFFFFFFFFFFFF,9999,2001");

    ASSERT_NO_ERROR(service->machine().read_seal_rfids());
    // The records reach the machine with the next write of the slot records.
    ASSERT_NO_ERROR(service->machine().save_seal_pressure_times(service->machine().get_seal_pressure_times()));
    const std::uint32_t expected[] = {0x1001, 0x2002, 0, 0xFFFFFFFF, 0x9999, 0x2001};
    for (int n = 1; n <= 6; ++n) {
        const std::size_t at = machine_param_address + slot_records_offset + slot_record_size * (n - 1) + 8;
        const bytes field = machine->memory(at, 4);
        const std::uint32_t rfid =
            field[0] | field[1] << 8 | field[2] << 16 | static_cast<std::uint32_t>(field[3]) << 24;
        EXPECT_EQ(rfid, expected[n - 1]) << "slot " << n;
    }
}

TEST_F(SealTags, MachineWordAndRawMaskAfterReturningTheSeal)
{
    machine->modify([](sim::machine_state& s) { s.word = 0xBEEF; });
    std::uint16_t word = 0;
    ASSERT_NO_ERROR(service->machine().read_machine_word(word));
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_EQ(received_types(), (bytes{cmd_select, cmd_word}));
    forget_requests();
    ASSERT_NO_ERROR(service->machine().write_seal_lock_mask(0x15));
    EXPECT_EQ(received_types(), (bytes{cmd_select, cmd_locks}));
    EXPECT_EQ(machine->state().lock_mask, 0x15);
}

// ------------------------------------------------------------ release helpers

// With the machine and camera 1 open, the helpers close them: nothing is
// sent meanwhile, and the next operation opens the machine again with a
// handshake, which an open machine does not need.
TEST_F(MachineOps, ReleaseHelpersCloseTheMachineAndTheCameras)
{
    static constexpr std::uint8_t cmd_handshake = 0x61;
    const auto handshakes = [this] {
        const bytes types = received_types();
        return std::count(types.begin(), types.end(), cmd_handshake);
    };
    cv::Mat picture;
    ASSERT_NO_ERROR(service->cameras().take_photo(picture, camera_role::document));
    forget_requests();
    EXPECT_EQ(service->machine().get_machine_id(), static_cast<int>(test::rig_machine_id));
    EXPECT_EQ(handshakes(), 0);

    forget_requests();
    EXPECT_NO_ERROR(service->cameras().stop_camera_record(camera_role::front));
    EXPECT_NO_ERROR(service->cameras().stop_camera_record(camera_role::door));
    EXPECT_NO_ERROR(service->cameras().close_camera(camera_role::document));
    EXPECT_NO_ERROR(service->machine().close_devices());
    EXPECT_EQ(service->machine().current_device_id(), 0);
    EXPECT_TRUE(received().empty());

    EXPECT_EQ(service->machine().get_machine_id(), static_cast<int>(test::rig_machine_id));
    EXPECT_GE(handshakes(), 1);
    picture.release();
    EXPECT_NO_ERROR(service->cameras().take_photo(picture, camera_role::document));
    EXPECT_FALSE(picture.empty());
}

// ------------------------------------------------------------ the machine opened again

// A request without service_mutex or an opening of its own (the door-state
// read of the end of maintenance) opens the machine again, under the task's
// key: its reads are accepted.
TEST_F(MachineOps, AReopenMidTaskKeepsTheTasksKey)
{
    EXPECT_TRUE(pull_and_replug());
    forget_requests();
    int door = -1;
    ASSERT_NO_ERROR(service->machine().get_door_state(door));
    EXPECT_EQ(door, door_state::closed);
    const auto log = received();
    ASSERT_FALSE(log.empty());
    for (const auto& r : log) EXPECT_EQ(r.status, 0u) << static_cast<int>(r.type);
    EXPECT_EQ(log.back().type, cmd_flags);
}

// After "SealRelease" no task has the machine: sessions opened then, and
// opened again after a failed line, speak under the zero key.
TEST_F(MachineOps, AfterReleaseSessionsSpeakUnderTheZeroKey)
{
    service->machine().release_device();
    machine->set_machine_key(0, 0);
    forget_requests();
    EXPECT_NO_ERROR(service->machine().select_seal(0, 0));
    EXPECT_TRUE(pull_and_replug());
    int door = -1;
    EXPECT_NO_ERROR(service->machine().get_door_state(door));
    EXPECT_NO_ERROR(service->machine().select_seal(0, 0));
    const auto log = received();
    ASSERT_FALSE(log.empty());
    for (const auto& r : log) EXPECT_EQ(r.status, 0u) << static_cast<int>(r.type);
}

// Photographs taken on another thread while the same machine is opened
// again: its camera is left alone, and every photograph has its picture.
// (The rig's camera gives a few photographs' worth of frames.)
TEST_F(MachineOps, PhotographsGoOnWhileTheSameMachineIsOpenedAgain)
{
    constexpr int most_photographs = 5;
    std::atomic<bool> reopened{false};
    std::atomic<int> taken{0};
    std::atomic<int> failed{0};
    std::thread photographer([&] {
        for (int i = 0; i < most_photographs && !reopened; ++i) {
            cv::Mat picture;
            if (service->cameras().take_photo(picture, camera_role::document) || picture.empty())
                ++failed;
            else
                ++taken;
        }
    });
    EXPECT_TRUE(pull_and_replug());
    EXPECT_EQ(service->machine().get_machine_id(), static_cast<int>(test::rig_machine_id));
    reopened = true;
    photographer.join();
    EXPECT_GT(taken.load(), 0);
    EXPECT_EQ(failed.load(), 0);
}

// ------------------------------------------------------------ parameter block writes

// The parameter block as the machine holds it.
machine_param_block block_in(const sim::machine& m)
{
    machine_param_block block;
    const bytes b = m.memory(machine_param_address, machine_param_size);
    std::copy(b.begin(), b.end(), block.data());
    return block;
}

std::string text_of(const char* field, std::size_t size)
{
    return std::string(field, strnlen(field, size));
}

// The addresses and lengths of the memory writes received.
std::vector<std::pair<std::uint32_t, int>> memory_writes(const std::vector<sim::request_record>& log)
{
    std::vector<std::pair<std::uint32_t, int>> writes;
    for (const auto& r : log)
        if (r.type == sim::command_type::write_memory) writes.emplace_back(sim::le32(r.payload, 0), r.payload[4]);
    return writes;
}

TEST_F(MachineOps, SealInformationSavedIntoTheSlotRecords)
{
    const machine_param_block before = block_in(*machine);
    seal_info round;
    round.sealpos = 1;
    round.sealShape = 1;
    round.sealName = std::string(60, 'N');
    round.sealType = std::string(20, 'T');
    round.rfid = 0xDEADBEEF;
    round.width = 30;
    round.height = 31;
    round.press = 1500;
    round.Ink = 1;
    round.allowseal = true;
    seal_info triangle = round;
    triangle.sealpos = 2;
    triangle.sealShape = 3;
    triangle.sealName = "三角";
    triangle.allowseal = false;
    seal_info square = round;
    square.sealpos = 3;
    square.sealShape = 4;
    square.Ink = 0;
    seal_info outside_low = round;
    outside_low.sealpos = 0;
    seal_info outside_high = round;
    outside_high.sealpos = 11;
    backend->clear_requests();
    forget_requests();
    ASSERT_NO_ERROR(service->flows().save_seal_info({outside_low, round, triangle, square, outside_high}));

    const machine_param_block after = block_in(*machine);
    const seal_slot_record r1 = after.slot(1);
    EXPECT_EQ(r1.shape_code, 0);
    EXPECT_EQ(r1.enabled, 1);
    EXPECT_EQ(r1.ink, 1);
    EXPECT_EQ(r1.width, 30);
    EXPECT_EQ(r1.height, 31);
    EXPECT_EQ(r1.pressure, 1500);
    EXPECT_EQ(std::string(r1.name.data(), r1.name.size()), std::string(48, 'N'));
    EXPECT_EQ(std::string(r1.type.data(), r1.type.size()), std::string(16, 'T'));
    // The tag stays what the machine had.
    EXPECT_EQ(r1.rfid, before.slot(1).rfid);
    const seal_slot_record r2 = after.slot(2);
    EXPECT_EQ(r2.shape_code, 2);
    EXPECT_EQ(r2.enabled, 0);
    EXPECT_EQ(text_of(r2.name.data(), r2.name.size()), gb2312_from_utf8("三角"));
    EXPECT_EQ(after.slot(3).shape_code, 1);
    EXPECT_EQ(after.slot(3).ink, 0);
    for (int n = 4; n <= slot_record_count; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(after.slot(n).pressure, before.slot(n).pressure);
        EXPECT_EQ(text_of(after.slot(n).name.data(), 48), text_of(before.slot(n).name.data(), 48));
    }
    EXPECT_EQ(log_remarks(), std::vector<std::string>{"设置印章信息"});

    // A refused write: returned and logged, no log entry with the back-end.
    backend->clear_requests();
    test::log_capture log;
    machine->inject(sim::faults::status(refusal), 1);
    EXPECT_EQ(service->flows().save_seal_info({round}), machine_refusal());
    EXPECT_EQ(log.count("save_machine_param seal_info error:"), 1);
    EXPECT_TRUE(log_remarks().empty());
}

TEST_F(MachineOps, ParameterRangeOfLengthZeroWritesOnlyTheTime)
{
    forget_requests();
    ASSERT_NO_ERROR(service->machine().write_machine_param_range(static_cast<unsigned>(slot_records_offset), 0));
    EXPECT_EQ(memory_writes(received()), (std::vector<std::pair<std::uint32_t, int>>{{device_time_address, 8}}));
}

TEST_F(MachineOps, PressuresSavedForTheSlotsThereAreAndRefusedWhenNotReady)
{
    const machine_param_block before = block_in(*machine);
    const std::vector<int> eight{1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108};
    ASSERT_NO_ERROR(service->machine().save_seal_pressure_times(eight));
    const machine_param_block after = block_in(*machine);
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(after.slot(n).pressure, 1100 + n) << n;
    for (int n = 7; n <= 8; ++n) EXPECT_EQ(after.slot(n).pressure, before.slot(n).pressure) << n;

    // Closed, and gone: it cannot be made ready.
    service->machine().close_devices();
    link.reset();
    EXPECT_EQ(service->machine().save_seal_pressure_times(eight), seal_error(-1));
}

// The maintenance window saves pressures on the operator's thread while the
// sealing process stamps on the worker: each stamp takes its slot record
// whole, with the pressure of one save or the other, and the saves all reach
// the machine.
TEST_F(MachineOps, PressuresSavedWhileStampingGiveEachStampOneWholeRecord)
{
    const std::vector<int> lighter(6, 1100);
    const std::vector<int> heavier(6, 1300);
    constexpr int stamps = 6;
    std::atomic<bool> stamping{true};
    std::error_code stamp_result;
    std::thread worker([&] {
        for (int i = 0; i < stamps && !stamp_result; ++i)
            stamp_result = service->machine().seal_control(2, 1000, 600, 100, true, false);
        stamping = false;
    });
    int saves = 0;
    std::error_code save_result;
    do {
        save_result = service->machine().save_seal_pressure_times(saves % 2 == 0 ? heavier : lighter);
        ++saves;
    } while (stamping && !save_result);
    worker.join();
    ASSERT_NO_ERROR(stamp_result);
    ASSERT_NO_ERROR(save_result);
    EXPECT_EQ(static_cast<int>(machine->stamps().size()), stamps);
    const std::vector<bytes> presses = payloads(cmd_press);
    ASSERT_EQ(static_cast<int>(presses.size()), stamps);
    for (const bytes& p : presses) {
        EXPECT_TRUE(p == (bytes{2, 0xB0, 0x04}) || p == (bytes{2, 0x4C, 0x04}) || p == (bytes{2, 0x14, 0x05}))
            << ::testing::PrintToString(p);
    }
    // The last save is the machine's block.
    EXPECT_EQ(block_in(*machine).slot(2).pressure, saves % 2 == 1 ? 1300 : 1100);
}

// ------------------------------------------------------------ safety door and end of maintenance

class Maintenance : public MachineOps {
protected:
    // The door switch as the maintenance window runs it, on the GUI thread.
    std::error_code switch_door() { return service->flows().switch_safety_door(); }

    std::vector<std::string> recordings() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(image_dir(), ec)) {
            const std::string name = e.path().filename().string();
            if (std::regex_match(name, std::regex(R"(T1_\d{14}_\d+\.avi)"))) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Maintenance, SafetyDoorOpenedAndClosedWithRecordingAndLogEntries)
{
    // Opening: the stock is locked, camera 3 records, the door is released
    // and reads open after the polls.
    ASSERT_NO_ERROR(switch_door());
    EXPECT_TRUE(machine->state().stock_locked);
    EXPECT_FALSE(machine->state().status_byte & elock_closed);
    EXPECT_EQ(payloads(cmd_stock_lock), std::vector<bytes>{{0xAA}});
    EXPECT_EQ(payloads(cmd_safety_door), std::vector<bytes>{{0x55}});
    EXPECT_EQ(log_remarks(), (std::vector<std::string>{"打开安全门", "安全门已打开"}));
    for (const auto& call : backend_calls()) {
        EXPECT_EQ(call.body.value("taskType", 0), 2);
        EXPECT_EQ(call.body.value("optType", 0), 5);
    }
    ASSERT_TRUE(test::process_events_until([&] { return !recordings().empty(); }, 30s));

    // Closing: the door locks again, the recording stops, the seals are
    // locked and the stock unlocked.
    backend->clear_requests();
    forget_requests();
    ASSERT_NO_ERROR(switch_door());
    EXPECT_TRUE(machine->state().status_byte & elock_closed);
    EXPECT_FALSE(machine->state().stock_locked);
    EXPECT_EQ(payloads(cmd_safety_door), std::vector<bytes>{{0x55}});
    EXPECT_EQ(payloads(cmd_locks).size(), 1u);
    EXPECT_EQ(payloads(cmd_stock_lock), std::vector<bytes>{{0x55}});
    EXPECT_EQ(log_remarks(), (std::vector<std::string>{"关闭安全门", "安全门已关闭"}));
    for (const auto& call : backend_calls()) EXPECT_EQ(call.body.value("optType", 0), 6);

    // No frame is read for the recording any more once it has stopped.
    std::this_thread::sleep_for(1s);
    test::log_capture frames;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(frames.count("query_frame"), 0);

    // Ending the maintenance uploads this task's recordings, then reports
    // the task completed.
    const std::vector<std::string> made = recordings();
    ASSERT_FALSE(made.empty());
    std::ofstream(image_dir() + "/T10_20240101000000_1.avi") << "other task";
    std::ofstream(image_dir() + "/T1_notes.txt") << "no recording";
    backend->clear_requests();
    ASSERT_NO_ERROR(service->flows().end_maintain());
    std::vector<std::string> operations;
    for (const auto& call : backend_calls()) {
        operations.push_back(call.operation);
        if (call.operation == "addImgInfo") {
            EXPECT_EQ(call.body.value("imgTpye", 0), 4);
            EXPECT_EQ(call.body.value("isValid", 0), 1);
            EXPECT_EQ(call.body.value("source", 0), 2);
            std::vector<std::string> uploaded;
            std::string paths = call.body.value("imgName", "");
            for (std::size_t at = 0; at != std::string::npos;) {
                const std::size_t next = paths.find(';', at);
                uploaded.push_back(fs::path(paths.substr(at, next == std::string::npos ? next : next - at))
                                       .filename()
                                       .string());
                at = next == std::string::npos ? next : next + 1;
            }
            std::sort(uploaded.begin(), uploaded.end());
            EXPECT_EQ(uploaded, made);
            EXPECT_EQ(call.files.size(), made.size());
        }
        if (call.operation == "UpdateServicetaskInfo") {
            EXPECT_EQ(call.body.value("taskState", 0), 5);
        }
    }
    const auto upload = std::find(operations.begin(), operations.end(), "addImgInfo");
    const auto report = std::find(operations.begin(), operations.end(), "UpdateServicetaskInfo");
    ASSERT_NE(upload, operations.end());
    ASSERT_NE(report, operations.end());
    EXPECT_LT(upload, report);
}

// The machine may answer the door release with 0xFFFF00FE and release the
// door all the same: that answer is a release, any other refusal is not.
struct release_case {
    const char* name;
    std::uint32_t status;
    bool released;
};

void PrintTo(const release_case& c, std::ostream* os)
{
    *os << c.name;
}

class DoorRelease : public Maintenance, public ::testing::WithParamInterface<release_case> {};

TEST_P(DoorRelease, Outcome)
{
    const release_case& c = GetParam();
    // The release is the first machine exchange after the log entry.
    test::answer watched;
    sim::machine* m = machine.get();
    watched.on_arrival = [m, c] {
        m->inject(sim::faults::status(c.status), 1);
        if (c.released) m->modify([](sim::machine_state& s) { s.status_byte &= static_cast<std::uint8_t>(~elock_closed); });
    };
    backend->queue_answer("addLogInfo", watched);
    const std::error_code ec = switch_door();
    if (c.released) {
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(log_remarks(), (std::vector<std::string>{"打开安全门", "安全门已打开"}));
    } else {
        EXPECT_EQ(ec, protocol_error(static_cast<int>(c.status)));
        EXPECT_EQ(log_remarks(), std::vector<std::string>{"打开安全门"});
    }
    EXPECT_EQ(payloads(cmd_safety_door), std::vector<bytes>{{0x55}});
    service->cameras().stop_camera_record(camera_role::door);
}

INSTANTIATE_TEST_SUITE_P(Answers, DoorRelease,
                         ::testing::Values(release_case{"pending_is_released", 0xFFFF00FEu, true},
                                           release_case{"refused", refusal, false}),
                         kelo::test::case_name());

TEST_F(Maintenance, EndMaintainRefusedWhileTheDoorIsOpen)
{
    machine->modify([](sim::machine_state& s) { s.status_byte = paper_closed; });
    expect_box("请关闭安全门后再结束维护！");
    const std::error_code ec = service->flows().end_maintain();
    EXPECT_EQ(ec, seal_error(-75));
    EXPECT_EQ(ec.message(), "exit_door_not_close.");
    EXPECT_TRUE(operator_done());
    EXPECT_TRUE(backend_calls().empty());
}

TEST_F(Maintenance, EndMaintainWithoutRecordingsReportsTheTaskOnly)
{
    ASSERT_NO_ERROR(service->flows().end_maintain());
    std::vector<std::string> operations;
    for (const auto& call : backend_calls()) operations.push_back(call.operation);
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "addImgInfo"), 0);
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "UpdateServicetaskInfo"), 1);
    EXPECT_FALSE(machine->state().stock_locked);
}

TEST_F(Maintenance, DoorNotOperatedWhenTheBackEndRefusesTheRecord)
{
    test::answer refused;
    refused.code = 500;
    refused.message = "refused";
    backend->set_answer("addLogInfo", refused);
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("refused"), QStringLiteral("OK")});
    EXPECT_TRUE(switch_door());
    EXPECT_TRUE(operator_done());
    EXPECT_TRUE(payloads(cmd_safety_door).empty());
    EXPECT_TRUE(machine->state().status_byte & elock_closed);
}

// A stock lock that fails on the machine is a failure, whatever the
// back-end says to its log entry.
TEST_F(Maintenance, StockLockFailureIsReportedAsTheMachineFailure)
{
    const struct {
        const char* name;
        bool end_maintain;
        int passed;  // answers before the stock command
        const char* box;
    } cases[] = {
        {"locking_to_open_the_door", false, 3, "章库锁定异常！"},  // select, status, flags
        {"unlocking_at_the_end", true, 5, "章库解锁异常！"},       // status, flags, select, tags, locks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend->clear_requests();
        forget_requests();
        refuse_after(*machine, c.passed);
        expect_box(c.box);
        EXPECT_EQ(c.end_maintain ? service->flows().end_maintain() : switch_door(), machine_refusal());
        EXPECT_TRUE(operator_done());
        EXPECT_EQ(received_types().back(), cmd_stock_lock);
        EXPECT_EQ(log_remarks(), (std::vector<std::string>{c.box}));
        EXPECT_TRUE(payloads(cmd_safety_door).empty());
        for (const auto& call : backend_calls()) EXPECT_NE(call.operation, "UpdateServicetaskInfo");
    }
}

// ------------------------------------------------------------ the GUI thread and the service mutex

// A server thread holds the mutex while its operator box waits on the GUI
// thread (the door message of a task's machine loading, the stock message
// of the door switch); the window actions run meanwhile answer "busy" at
// once.
TEST_F(Maintenance, GuiActionsNeverWaitForTheMutexHeldInABox)
{
    const task_record maintenance_task = service->life().current();
    const struct {
        const char* name;
        const char* box;
        std::function<void()> arrange;
        std::function<std::error_code()> holder;
        std::error_code result;
    } cases[] = {
        {"door_message_of_the_loading", "ERR-0x04 安全门电子锁未关闭",
         [&] { machine->modify([](sim::machine_state& s) { s.status_byte = paper_closed; }); },
         [&] { return service->start().reload_task(maintenance_task); }, std::error_code()},
        {"stock_message_of_the_door_switch", "章库锁定异常！",
         [&] {
             machine->modify([](sim::machine_state& s) { s.status_byte = elock_closed | paper_closed; });
             refuse_after(*machine, 3);
         },
         [&] { return service->flows().switch_safety_door(); }, machine_refusal()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        watchdog guard(std::chrono::seconds(90));
        c.arrange();
        std::vector<std::error_code> answers;
        op->expect({QStringLiteral("Sigmora"), QString::fromUtf8(c.box), QStringLiteral("OK"), [&](QDialog&) {
                        answers.push_back(service->machine().select_seal(0, 0));
                        answers.push_back(service->machine().open_paper_door());
                        answers.push_back(service->machine().read_seal_rfids());
                        answers.push_back(service->flows().switch_safety_door());
                    }});
        EXPECT_EQ(off_gui(c.holder), c.result);
        EXPECT_TRUE(operator_done());
        EXPECT_EQ(answers, std::vector<std::error_code>(4, busy));
        // Once the box is answered, the mutex is free again.
        EXPECT_NO_ERROR(service->machine().select_seal(0, 0));
    }
}

// The GUI thread holds the mutex in its own box: an action started from
// inside that box does not take it a second time.
TEST_F(Maintenance, NoActionTakesTheMutexAgainFromANestedBox)
{
    watchdog guard(std::chrono::seconds(90));
    refuse_after(*machine, 3);
    std::error_code nested;
    op->expect({QStringLiteral("Sigmora"), QString::fromUtf8("章库锁定异常！"), QStringLiteral("OK"),
                [&](QDialog&) { nested = service->machine().select_seal(0, 0); }});
    EXPECT_EQ(switch_door(), machine_refusal());
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(nested, busy);
    EXPECT_NO_ERROR(service->machine().select_seal(0, 0));
}

// ------------------------------------------------------------ auxiliary output

TEST_F(MachineOps, AuxiliaryOutputFollowsItsRequesters)
{
    const struct {
        int requester;
        bool on;
        std::vector<bytes> sent;
    } steps[] = {
        {1, true, {{0x55}}}, {2, true, {}}, {1, false, {}}, {2, false, {{0xAA}}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << s.requester << " " << s.on);
        forget_requests();
        ASSERT_NO_ERROR(service->machine().hold_aux_output(s.requester, s.on));
        EXPECT_EQ(payloads(cmd_aux), s.sent);
    }
    EXPECT_FALSE(machine->state().aux_output_on);
}

}  // namespace
