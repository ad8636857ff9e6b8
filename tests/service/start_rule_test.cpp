// The start rule on fakes: which copy of the last-seal record a new sealing
// task starts from (the record file beside the program or machine memory),
// another task's unfinished record refusing the task with its box, the
// machine copy put right from the file, and the task's done counts raised
// to the record's.
#include <algorithm>

#include <gtest/gtest.h>

#include "service/last_seal_record.h"
#include "service/task_life.h"
#include "support/case_name.h"
#include "support/fake_last_seal_memory.h"
#include "support/fake_operator.h"
#include "support/task_fixture.h"

namespace kelo::test {
namespace {

constexpr std::uint32_t machine_id = 71;
constexpr const char* refusal_box = "上次用印任务有异常，请继续处理上次用印任务！";
constexpr int refused = -1023;
constexpr int memory_failed = EIO;

struct start_case {
    const char* name;
    const char* file;     // the record file's text; null: no file
    const char* machine;  // machine memory's text
    int first_done;       // what the task's start says was made
    int second_done;
    const char* failing;  // the memory's call that fails; null: none
    // What the start rule gives.
    int result;               // 0, refused or memory_failed
    const char* kept;         // the record the next process settles
    const char* machine_after;
    bool put_right;           // the machine copy written from the file
    const char* box;          // null: no box
    int first_done_after;
    int second_done_after;
};

// The task: the main seal three times, the attached seal twice.
const start_case start_cases[] = {
    {"nothing_anywhere", nullptr, "", 0, 0, nullptr,  //
     0, cleared_last_seal_text, "", false, nullptr, 0, 0},
    {"machine_cleared_no_file", nullptr, "0,0,0,0,0,0,0,0,0,0,0,0", 0, 0, nullptr,  //
     0, "0,0,0,0,0,0,0,0,0,0,0,0", "0,0,0,0,0,0,0,0,0,0,0,0", false, nullptr, 0, 0},
    {"machine_unreadable_no_file", nullptr, "13,T1,2,x,1,0,1,1,2,0,0,0", 1, 0, nullptr,  //
     0, cleared_last_seal_text, "13,T1,2,x,1,0,1,1,2,0,0,0", false, nullptr, 1, 0},
    {"machine_of_this_task_raises_counts", nullptr, "11,T1,2,3,2,0,1,1,2,1,0,0", 1, 0, nullptr,  //
     0, "11,T1,2,3,2,0,1,1,2,1,0,0", "11,T1,2,3,2,0,1,1,2,1,0,0", false, nullptr, 2, 1},
    {"counts_never_lowered", nullptr, "0,T1,2,3,1,0,0,1,2,0,0,0", 3, 2, nullptr,  //
     0, "0,T1,2,3,1,0,0,1,2,0,0,0", "0,T1,2,3,1,0,0,1,2,0,0,0", false, nullptr, 3, 2},
    {"machine_settled_of_another_task", nullptr, "0,T0,2,3,3,0,0,1,0,0,0,0", 0, 0, nullptr,  //
     0, "0,T0,2,3,3,0,0,1,0,0,0,0", "0,T0,2,3,3,0,0,1,0,0,0,0", false, nullptr, 0, 0},
    {"machine_unfinished_of_another_task", nullptr, "13,T0,2,3,3,0,1,1,0,0,0,0", 0, 0, nullptr,  //
     refused, "0,,0,0,0,0,0,0,0,0,0,0", "13,T0,2,3,3,0,1,1,0,0,0,0", false, refusal_box, 0, 0},
    {"machine_torn_unfinished_of_another_task", nullptr, "11,T0,2,1,,0,1,1,0,0,0,0", 0, 0, nullptr,  //
     refused, "0,,0,0,0,0,0,0,0,0,0,0", "11,T0,2,1,,0,1,1,0,0,0,0", false, refusal_box, 0, 0},
    {"file_unfinished_of_another_task", "16,T0,2,3,1,1,1,1,0,0,0,0", "0,T1,2,3,1,0,0,1,2,0,0,0", 0, 0, nullptr,
     refused, "0,T1,2,3,1,0,0,1,2,0,0,0", "0,T1,2,3,1,0,0,1,2,0,0,0", false, refusal_box, 0, 0},
    {"file_unfinished_wins_and_puts_machine_right", "13,T1,2,3,2,0,1,1,2,0,0,0", "0,T1,2,3,1,0,0,1,2,0,0,0", 0, 0,
     nullptr,  //
     0, "13,T1,2,3,2,0,1,1,2,0,0,0", "13,T1,2,3,2,0,1,1,2,0,0,0", true, nullptr, 2, 0},
    {"file_wins_over_no_machine_copy", "0,T1,2,3,2,0,0,1,2,1,0,0", "", 0, 0, nullptr,  //
     0, "0,T1,2,3,2,0,0,1,2,1,0,0", "0,T1,2,3,2,0,0,1,2,1,0,0", true, nullptr, 2, 1},
    {"copies_alike_nothing_written", "14,T1,2,3,1,0,1,1,2,0,0,0", "14,T1,2,3,1,0,1,1,2,0,0,0", 0, 0, nullptr,  //
     0, "14,T1,2,3,1,0,1,1,2,0,0,0", "14,T1,2,3,1,0,1,1,2,0,0,0", false, nullptr, 1, 0},
    {"file_settled_loses_to_another_tasks_machine_copy", "0,T1,2,3,2,0,0,1,2,0,0,0", "0,T0,2,3,3,0,0,1,0,0,0,0", 0,
     0, nullptr,  //
     0, "0,T0,2,3,3,0,0,1,0,0,0,0", "0,T0,2,3,3,0,0,1,0,0,0,0", false, nullptr, 0, 0},
    {"file_unfinished_wins_over_another_tasks_machine_copy", "11,T1,2,3,0,0,1,1,2,0,0,0",
     "0,T0,2,3,3,0,0,1,0,0,0,0", 0, 0, nullptr,  //
     0, "11,T1,2,3,0,0,1,1,2,0,0,0", "11,T1,2,3,0,0,1,1,2,0,0,0", true, nullptr, 0, 0},
    {"file_torn_machine_of_this_task", "13,T1,2,x,2,0,1,1,2,0,0,0", "12,T1,2,3,1,0,1,1,2,0,0,0", 0, 0, nullptr,  //
     0, "12,T1,2,3,1,0,1,1,2,0,0,0", "12,T1,2,3,1,0,1,1,2,0,0,0", false, nullptr, 1, 0},
    {"file_settled_of_another_task_no_machine_copy", "0,T0,2,3,3,0,0,1,0,0,0,0", "", 0, 0, nullptr,  //
     0, "0,T0,2,3,3,0,0,1,0,0,0,0", "", false, nullptr, 0, 0},
    {"memory_unreadable", "13,T1,2,3,2,0,1,1,2,0,0,0", "0,T1,2,3,1,0,0,1,2,0,0,0", 0, 0,
     "read_last_seal_info_raw",  //
     memory_failed, "0,,0,0,0,0,0,0,0,0,0,0", "0,T1,2,3,1,0,0,1,2,0,0,0", false, nullptr, 0, 0},
    // The start fails; the task's life keeps the machine copy until the gate
    // puts back what it kept before.
    {"put_right_refused", "13,T1,2,3,2,0,1,1,2,0,0,0", "0,T1,2,3,1,0,0,1,2,0,0,0", 0, 0,
     "save_last_seal_info_held",  //
     memory_failed, "0,T1,2,3,1,0,0,1,2,0,0,0", "0,T1,2,3,1,0,0,1,2,0,0,0", true, nullptr, 0, 0},
};

void PrintTo(const start_case& c, std::ostream* os)
{
    *os << c.name;
}

class StartRule : public ::testing::TestWithParam<start_case> {
protected:
    record_file file{machine_id};
};

TEST_P(StartRule, PicksTheCopyAndRaisesTheCounts)
{
    const start_case& c = GetParam();
    if (c.file != nullptr) file.write(c.file);
    fake_operator hub;
    fake_last_seal_memory memory(c.machine);
    if (c.failing != nullptr) memory.fail(c.failing);
    task_life life(memory, hub);
    task_record task = sealing_task(machine_id, 3, 2);
    task.firstSealNumEx = c.first_done;
    task.secondSealNumEx = c.second_done;
    life.replace(task);

    const std::error_code ec = life.check_at_start();

    EXPECT_EQ(ec.value(), c.result) << ec.message();
    EXPECT_EQ(last_seal_text(life.kept_record()), c.kept);
    EXPECT_EQ(memory.text, c.machine_after);
    const bool written = std::count_if(memory.asked().begin(), memory.asked().end(), [](const std::string& a) {
        return a.rfind("save_last_seal_info", 0) == 0;
    }) > 0;
    EXPECT_EQ(written, c.put_right);
    EXPECT_EQ(hub.shown(), c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
    EXPECT_EQ(life.current().firstSealNumEx, c.first_done_after);
    EXPECT_EQ(life.current().secondSealNumEx, c.second_done_after);
    // The start rule only reads the file.
    EXPECT_EQ(file.text(), c.file ? c.file : "");
}

INSTANTIATE_TEST_SUITE_P(Rows, StartRule, ::testing::ValuesIn(start_cases), case_name{});

}  // namespace
}  // namespace kelo::test
