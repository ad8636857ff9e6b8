// The last-seal record in machine memory and in its file, its clearing, and
// the start check, against the simulated machine and the fake back-end.
#include "machine_ops_rig.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/error_category.h"
#include "app/paths.h"
#include "service/last_seal_record.h"
#include "support/case_name.h"
#include "support/log_capture.h"

namespace {

using namespace kelo;
using bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::uint8_t cmd_write_block = 0x41;
constexpr std::uint32_t record_address = 2528;
constexpr std::uint32_t backup_address = 2656;
constexpr std::size_t record_area = 64;
constexpr const char* box_text = "上次用印任务有异常，请继续处理上次用印任务！";

std::string default_record_text()
{
    return last_seal_text(last_seal_info{});
}

class LastSeal : public test::machine_ops_rig {
protected:
    void SetUp() override
    {
        machine_ops_rig::SetUp();
        if (HasFatalFailure()) return;
        load_task();
    }

    // What the machine holds at `address`: the text's bytes, then zeros.
    static bytes area_of(const std::string& text)
    {
        bytes area(record_area, 0);
        std::copy_n(text.begin(), std::min(text.size(), area.size()), area.begin());
        return area;
    }

    void put_machine_text(const std::string& text) { machine->load_memory(record_address, area_of(text)); }

    static std::string record_file() { return executable_dir() + "/8_info.dat"; }

    static void write_text(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    static std::string read_text(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The start check, on a thread of its own as the start-task handler runs
    // it; a throw comes back as its text.
    std::error_code check(std::string& thrown)
    {
        return off_gui([&]() -> std::error_code {
            try {
                return service->life().check_at_start();
            } catch (const std::exception& e) {
                thrown = e.what();
                return seal_error(-2000);
            }
        });
    }

    std::vector<std::pair<std::uint32_t, std::size_t>> block_writes() const
    {
        std::vector<std::pair<std::uint32_t, std::size_t>> writes;
        for (const auto& p : payloads(cmd_write_block)) {
            const std::uint32_t address = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            writes.emplace_back(address, p[4]);
        }
        return writes;
    }
};

// ------------------------------------------------------------ the two copies

TEST_F(LastSeal, RoundTripThroughMachineMemoryAndFile)
{
    const std::string text = "0,T1,2,3,1,0,0,5,2,1,0,0";
    ASSERT_NO_ERROR(service->machine().save_last_seal_info(text));
    EXPECT_EQ(block_writes(), (std::vector<std::pair<std::uint32_t, std::size_t>>{{2528, 32}, {2560, 32}}));
    EXPECT_EQ(machine->memory(record_address, record_area), area_of(text));
    EXPECT_EQ(off_gui([&] {
                  std::string back;
                  const std::error_code ec = service->machine().read_last_seal_info_raw(back);
                  EXPECT_EQ(back, text);
                  return ec;
              }),
              std::error_code());
    std::string shown;
    off_gui([&] {
        shown = service->machine().read_last_seal_info();
        return std::error_code();
    });
    EXPECT_EQ(shown, text);

    ASSERT_NO_ERROR(service->life().save_file(text));
    EXPECT_EQ(read_text(record_file()), text);

    forget_requests();
    ASSERT_NO_ERROR(service->machine().save_last_seal_info_backup(text));
    EXPECT_EQ(block_writes(), (std::vector<std::pair<std::uint32_t, std::size_t>>{{2656, 32}, {2688, 32}}));
    EXPECT_EQ(machine->memory(backup_address, record_area), area_of(text));
}

TEST_F(LastSeal, LongTaskIdCutInTheMachineKeptWholeInTheFile)
{
    last_seal_info record;
    record.state = 12;
    record.task_id = std::string(70, 'K');
    const std::string text = last_seal_text(record);
    ASSERT_GT(text.size(), record_area);
    ASSERT_NO_ERROR(service->machine().save_last_seal_info(text));
    ASSERT_NO_ERROR(service->life().save_file(text));
    EXPECT_EQ(machine->memory(record_address, record_area), bytes(text.begin(), text.begin() + record_area));
    std::string back;
    EXPECT_EQ(off_gui([&] { return service->machine().read_last_seal_info_raw(back); }), std::error_code());
    EXPECT_EQ(back, text.substr(0, record_area));
    EXPECT_LT(last_seal_fields(back).size(), last_seal_field_count);
    EXPECT_EQ(read_text(record_file()), text);
}

TEST_F(LastSeal, MachineReadFailure)
{
    machine->inject(sim::faults::status(0xFFFF0042u), 1);
    test::log_capture log;
    std::string back = "untouched";
    EXPECT_EQ(off_gui([&] { return service->machine().read_last_seal_info_raw(back); }), seal_error(-1021));
    EXPECT_EQ(back, "untouched");
    EXPECT_EQ(log.count("read last seal info error:"), 1);
}

// ------------------------------------------------------------ clearing

TEST_F(LastSeal, ClearingWritesTheClearedRecordAndLogsIt)
{
    const std::string unfinished = "12,T9,1,3,1,0,1,0,0,0,0,0";
    put_machine_text(unfinished);
    write_text(record_file(), unfinished);

    ASSERT_NO_ERROR(service->flows().clear_seal_exception());
    EXPECT_EQ(read_text(record_file()), "0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(machine->memory(record_address, record_area), area_of("0,0,0,0,0,0,0,0,0,0,0,0"));
    const std::vector<test::backend_call> calls = backend_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, "addLogInfo");
    EXPECT_EQ(calls[0].body.value("taskType", 0), 2);
    EXPECT_EQ(calls[0].body.value("optType", 0), 10);
    EXPECT_EQ(calls[0].body.value("remark", ""), "清除异常信息");

    // Any task may start again.
    std::string thrown;
    EXPECT_EQ(check(thrown), std::error_code());
    EXPECT_TRUE(op->seen().empty());
}

TEST_F(LastSeal, ClearingWithTheMachineClosed)
{
    write_text(record_file(), "12,T9,1,3,1,0,1,0,0,0,0,0");
    service->machine().close_devices();
    EXPECT_EQ(service->flows().clear_seal_exception(), std::error_code(EBADF, std::system_category()));
    EXPECT_EQ(read_text(record_file()), "0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_TRUE(backend_calls().empty());
}

// The clear follows the record's one rule: the file first. A file that
// cannot be replaced fails the clear; the machine keeps the record and the
// back-end hears of no clearing.
TEST_F(LastSeal, ClearingThatTheFileRefusesClearsNothing)
{
    const std::string unfinished = "12,T9,1,3,1,0,1,0,0,0,0,0";
    put_machine_text(unfinished);
    write_text(record_file(), unfinished);
    fs::create_directory(record_file() + ".tmp");

    EXPECT_EQ(service->flows().clear_seal_exception(), seal_error(-1024));
    fs::remove(record_file() + ".tmp");
    EXPECT_EQ(read_text(record_file()), unfinished);
    EXPECT_EQ(machine->memory(record_address, record_area), area_of(unfinished));
    EXPECT_TRUE(backend_calls().empty());

    // Another task is still refused, with the box.
    expect_box(box_text);
    std::string thrown;
    EXPECT_EQ(check(thrown), seal_error(-1023));
    EXPECT_TRUE(operator_done());
}

// ------------------------------------------------------------ start check

struct check_case {
    const char* name;
    const char* machine_text;
    const char* file_text;  // null: no file
    int result;             // seal error, 0 for success
    const char* loaded;     // the record text afterwards; null: as before the check
    // The machine copy afterwards; null: as it was.
    const char* machine_after = nullptr;
};

void PrintTo(const check_case& c, std::ostream* os)
{
    *os << c.name;
}

class StartCheck : public LastSeal, public ::testing::WithParamInterface<check_case> {};

TEST_P(StartCheck, Outcome)
{
    const check_case& c = GetParam();
    put_machine_text(c.machine_text);
    if (c.file_text) write_text(record_file(), c.file_text);
    const bool refused = c.result == -1023;
    if (refused) expect_box(box_text);

    std::string thrown;
    const std::error_code ec = check(thrown);
    EXPECT_EQ(thrown, "");
    EXPECT_EQ(ec, c.result == 0 ? std::error_code() : seal_error(c.result)) << ec.message();
    if (refused) {
        EXPECT_TRUE(operator_done());
    } else {
        EXPECT_TRUE(op->seen().empty());
    }
    EXPECT_EQ(last_seal_text(service->life().kept_record()), c.loaded ? c.loaded : default_record_text());
    EXPECT_EQ(machine->memory(record_address, record_area),
              area_of(c.machine_after ? c.machine_after : c.machine_text));
    if (c.file_text) {
        EXPECT_EQ(read_text(record_file()), c.file_text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, StartCheck,
    ::testing::Values(
        check_case{"machine_cleared_no_file", "0,0,0,0,0,0,0,0,0,0,0,0", nullptr, 0, "0,0,0,0,0,0,0,0,0,0,0,0"},
        // The file, which would be loaded if it were read, is not read.
        check_case{"machine_failure_of_another_task", "11,T9,1,2,1,0,1,0,0,0,0,0", "12,T1,1,3,2,1,1,0,0,0,0,0",
                   -1023, nullptr},
        check_case{"machine_failure_of_this_task_no_file", "12,T1,1,3,1,0,1,0,0,0,0,0", nullptr, 0,
                   "12,T1,1,3,1,0,1,0,0,0,0,0"},
        check_case{"file_failure_of_this_task_wins", "0,T1,1,3,1,0,0,0,0,0,0,0", "12,T1,1,3,2,1,1,0,0,0,0,0", 0,
                   "12,T1,1,3,2,1,1,0,0,0,0,0", "12,T1,1,3,2,1,1,0,0,0,0,0"},
        // For this task the file is never behind the machine: it wins, and
        // the machine copy is put right from it.
        check_case{"file_in_order_of_this_task_wins", "11,T1,2,1,0,0,1,1,0,0,0,0", "0,T1,2,1,0,0,0,1,0,0,0,0", 0,
                   "0,T1,2,1,0,0,0,1,0,0,0,0", "0,T1,2,1,0,0,0,1,0,0,0,0"},
        check_case{"file_settled_void_of_this_task_wins", "16,T1,2,1,0,1,1,1,0,0,0,0", "0,T1,2,1,0,1,0,1,0,0,0,0",
                   0, "0,T1,2,1,0,1,0,1,0,0,0,0", "0,T1,2,1,0,1,0,1,0,0,0,0"},
        check_case{"copies_of_this_task_alike", "14,T1,2,1,1,0,1,1,0,0,0,0", "14,T1,2,1,1,0,1,1,0,0,0,0", 0,
                   "14,T1,2,1,1,0,1,1,0,0,0,0"},
        // The machine in order of another task, the file of this one: the
        // machine copy is loaded, as before.
        check_case{"machine_in_order_of_another_task_file_in_order", "0,T7,2,2,2,0,0,0,0,0,0,0",
                   "0,T1,2,1,1,0,0,1,0,0,0,0", 0, "0,T7,2,2,2,0,0,0,0,0,0,0"},
        check_case{"file_in_order_of_another_task_ignored", "0,T7,2,2,2,0,0,0,0,0,0,0",
                   "0,T9,5,5,5,0,0,0,0,0,0,0", 0, "0,T7,2,2,2,0,0,0,0,0,0,0"},
        check_case{"file_failure_of_another_task", "0,T1,1,3,1,0,0,0,0,0,0,0", "13,T9,1,3,1,0,1,0,0,0,0,0", -1023,
                   "0,T1,1,3,1,0,0,0,0,0,0,0"},
        // A record that cannot be used reads as the cleared one.
        check_case{"machine_eleven_fields", "12,T1,1,1,1,0,0,0,0,0,0", nullptr, 0, "0,0,0,0,0,0,0,0,0,0,0,0"},
        check_case{"machine_empty", "", nullptr, 0, "0,0,0,0,0,0,0,0,0,0,0,0"},
        // A copy whose fields do not all read as numbers is not usable
        // either; the other copy is used.
        check_case{"count_not_a_number", "12,T1,x,1,1,0,0,0,0,0,0,0", nullptr, 0, "0,0,0,0,0,0,0,0,0,0,0,0"},
        check_case{"machine_torn_between_its_blocks", "11,T1,2,1,0,0,1,1,0,,0,0", "11,T1,2,1,0,0,1,1,0,0,0,0", 0,
                   "11,T1,2,1,0,0,1,1,0,0,0,0", "11,T1,2,1,0,0,1,1,0,0,0,0"},
        check_case{"file_count_not_a_number", "12,T1,1,3,1,0,1,0,0,0,0,0", "0,T1,1,3,2,,0,0,0,0,0,0", 0,
                   "12,T1,1,3,1,0,1,0,0,0,0,0"},
        // An unfinished record of another task blocks even when a count is
        // torn: what it names is still unsettled.
        check_case{"machine_torn_failure_of_another_task", "11,T9,2,1,0,,1,1,0,0,0,0", nullptr, -1023, nullptr}),
    kelo::test::case_name());

// A record loaded for one task does not stay behind when the next check
// finds no usable copy (a replaced machine, the file removed).
TEST_F(LastSeal, EarlierRecordForgottenWhenNoCopyIsUsable)
{
    put_machine_text("11,T1,2,1,0,0,1,1,0,0,0,0");
    std::string thrown;
    ASSERT_FALSE(check(thrown));
    ASSERT_EQ(last_seal_text(service->life().kept_record()), "11,T1,2,1,0,0,1,1,0,0,0,0");
    put_machine_text("");
    ASSERT_FALSE(check(thrown));
    EXPECT_EQ(last_seal_text(service->life().kept_record()), "0,0,0,0,0,0,0,0,0,0,0,0");
}

// The record of the task being started knows of stamps the start request
// may not: the task's done counts are at least the record's.
TEST_F(LastSeal, DoneCountsOfTheSameTaskAtLeastTheRecords)
{
    put_machine_text("14,T1,2,3,2,0,1,1,2,1,0,0");
    std::string thrown;
    ASSERT_FALSE(check(thrown));
    EXPECT_EQ(service->life().snapshot().firstSealNumEx, 2);
    EXPECT_EQ(service->life().snapshot().secondSealNumEx, 1);
}

// ------------------------------------------------------------ a file that cannot be written

// A folder at the record's name or at its temporary name (one a client
// could once create through a photo folder) fails every save: each failure
// is logged at error level, naming the path the folder has taken.
TEST_F(LastSeal, SaveBlockedByAFolderIsLoggedNamingIt)
{
    for (const std::string& taken : {record_file(), record_file() + ".tmp"}) {
        std::filesystem::create_directory(taken);
        test::log_capture log;
        EXPECT_EQ(service->life().save_file("0,T1,1,3,1,0,0,0,0,0,0,0"), seal_error(-1024)) << taken;
        EXPECT_EQ(log.count("save last seal info local error:" + taken + " is taken by a folder"), 1) << taken;
        std::filesystem::remove(taken);
    }
}

TEST_F(LastSeal, RecordFileThatCannotBeWrittenIsRefused)
{
    // A folder where the file must go.
    std::filesystem::create_directory(record_file());
    EXPECT_EQ(service->life().save_file("0,T1,1,3,1,0,0,0,0,0,0,0"), seal_error(-1024));
    EXPECT_TRUE(std::filesystem::is_directory(record_file()));
    EXPECT_FALSE(std::filesystem::exists(record_file() + ".tmp"));
    // Clearing goes to the file first: refused there, the machine copy stays.
    put_machine_text("12,T1,1,3,1,0,1,0,0,0,0,0");
    EXPECT_EQ(off_gui([&] { return service->flows().clear_seal_exception(); }), seal_error(-1024));
    EXPECT_EQ(machine->memory(record_address, record_area), area_of("12,T1,1,3,1,0,1,0,0,0,0,0"));
    std::filesystem::remove(record_file());
}

// ------------------------------------------------------------ crash safety

TEST_F(LastSeal, RecordFileReplacedWholeNeverRewrittenInPlace)
{
    const std::string old_text = "0,T1,1,3,1,0,0,0,0,0,0,0";
    const std::string new_text = "0,T1,1,3,2,0,0,0,0,0,0,0";
    ASSERT_NO_ERROR(service->life().save_file(old_text));
    // A second name for the old file: a write in place would change it.
    const std::string old_link = scratch.string() + "/old_record";
    ASSERT_EQ(::link(record_file().c_str(), old_link.c_str()), 0);

    ASSERT_NO_ERROR(service->life().save_file(new_text));
    EXPECT_EQ(read_text(old_link), old_text);
    EXPECT_EQ(read_text(record_file()), new_text);
    for (const auto& e : fs::directory_iterator(executable_dir())) {
        EXPECT_EQ(e.path().filename().string().find("_info.dat."), std::string::npos) << e.path();
    }
}

// A crash while the record was written leaves the temporary file behind;
// the check reads the whole record beside it, or the machine's copy.
TEST_F(LastSeal, FileLeftByACrashMidWriteIsNeverRead)
{
    const std::string torn = "12,T9,1,3";
    write_text(record_file() + ".tmp", torn);
    put_machine_text("0,T1,1,3,1,0,0,0,0,0,0,0");

    std::string thrown;
    EXPECT_EQ(check(thrown), std::error_code());
    EXPECT_EQ(last_seal_text(service->life().kept_record()), "0,T1,1,3,1,0,0,0,0,0,0,0");

    write_text(record_file(), "12,T1,1,3,2,1,1,0,0,0,0,0");
    EXPECT_EQ(check(thrown), std::error_code());
    EXPECT_EQ(last_seal_text(service->life().kept_record()), "12,T1,1,3,2,1,1,0,0,0,0,0");
    EXPECT_TRUE(op->seen().empty());

    // The next write takes the place over.
    ASSERT_NO_ERROR(service->life().save_file("0,T1,1,3,3,0,0,0,0,0,0,0"));
    EXPECT_EQ(read_text(record_file()), "0,T1,1,3,3,0,0,0,0,0,0,0");
    EXPECT_FALSE(fs::exists(record_file() + ".tmp"));
}

}  // namespace
