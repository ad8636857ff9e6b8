// The position jobs on fakes: a calibration stamps its three marks, solves
// the map from the supervisor's three marks and writes its entry; the
// accuracy test stamps once where the mark is; a machine with a seal stock
// whose safety door is open runs neither. Each row pins what the machine,
// the cameras, the back-end and the operator were asked.
#include <vector>

#include <gtest/gtest.h>

#include "service/position_job.h"
#include "service/task_life.h"
#include "support/case_name.h"
#include "support/fake_backend.h"
#include "support/fake_cameras.h"
#include "support/fake_last_seal_memory.h"
#include "support/fake_machine.h"
#include "support/fake_operator.h"
#include "support/task_fixture.h"

namespace kelo::test {
namespace {

using strings = std::vector<std::string>;

constexpr std::uint32_t machine_id = 73;
constexpr int slot = 2;

enum class job { calibration, accuracy_test };

struct job_case {
    const char* name;
    job which;
    bool stock_door_open;  // a machine with a seal stock, its safety door open
    std::vector<seal_position> marks;
    strings machine_asked;
    strings cameras_asked;
    strings backend_asked;
    strings boxes;
};

const job_case job_cases[] = {
    // Marks where the stamps are: the map is the identity, entry 1 (slot 2
    // at 0 degrees).
    {"calibration_solves_the_entry", job::calibration, false,
     {{0, 2500, 3500}, {0, 6000, 6000}, {0, 6000, 1000}},
     {"slot_record(2)", "wait_paper_ready(2)", "take_seal_at(2,0)", "stamp_at(3500,2500,1)", "stamp_at(1000,6000,1)",
      "stamp_at(6000,6000,1)", "write_conv_entry(1,1.000,0.000,1.000,-0.000,0.000,0.000)", "open_paper_door_now"},
     {"photograph_sheet", "show_picture", "photograph_sheet", "show_picture", "save_image_jpg(T1_adjust_2.jpg)"},
     {"addimginfo(T1_adjust_2.jpg,2,2,2)"},
     {}},
    {"accuracy_test_stamps_at_the_mark", job::accuracy_test, false, {{0, 300, 400}},
     {"slot_record(2)", "wait_paper_ready(2)", "seal_control(2,400,300,0,1,0)", "stamp", "open_paper_door_now"},
     {"photograph_sheet", "show_picture", "photograph_sheet", "show_picture", "save_image_jpg(T1_adjust_test_2.jpg)"},
     {"addimginfo(T1_adjust_test_2.jpg,2,2,2)"},
     {}},
    {"calibration_refused_with_the_door_open", job::calibration, true, {},
     {"get_door_state"}, {}, {}, {"安全门开启，不允许此操作！"}},
};

void PrintTo(const job_case& c, std::ostream* os)
{
    *os << c.name;
}

class PositionJob : public ::testing::TestWithParam<job_case> {
protected:
    record_file file{machine_id};
};

TEST_P(PositionJob, AsksWhatItsStepsNeed)
{
    const job_case& c = GetParam();
    fake_operator hub;
    fake_machine machine;
    fake_cameras cameras(hub);
    fake_backend backend;
    fake_last_seal_memory memory("");
    task_life life(memory, hub);
    task_record task = sealing_task(machine_id, 1, 0);
    task.mode = task_mode::maintenance;
    life.replace(task);

    machine.record.ink = 1;
    if (c.stock_door_open) {
        machine.stock = true;
        machine.door = door_state::elock_open;
    }
    hub.positions = {{position_answer::stamp, c.marks, 1}};

    position_job jobs(life, machine, cameras, backend, hub);
    EXPECT_FALSE(c.which == job::calibration ? jobs.coord_adjust(slot, 0) : jobs.coord_test(slot, 0));

    EXPECT_EQ(machine.asked(), c.machine_asked);
    EXPECT_EQ(cameras.asked(), c.cameras_asked);
    EXPECT_EQ(backend.asked(), c.backend_asked);
    EXPECT_EQ(hub.shown(), c.boxes);
    // The job is over: another may begin.
    EXPECT_FALSE(life.begin_job());
}

INSTANTIATE_TEST_SUITE_P(Jobs, PositionJob, ::testing::ValuesIn(job_cases), case_name{});

}  // namespace
}  // namespace kelo::test
