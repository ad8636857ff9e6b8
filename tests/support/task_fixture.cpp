/*
 * Builds the sealing task record the tests run and manages the per-machine record file beside the
 * executable. The file is deleted on construction and on destruction, so each test starts and ends
 * without one.
 */
#include "support/task_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/paths.h"
#include "service/service_codes.h"

namespace kelo::test {

task_record sealing_task(std::uint32_t machine_id, int first_num, int second_num)
{
    task_record task;
    task.taskID = "T1";
    task.scmid = machine_id;
    task.mode = task_mode::sealing;
    // Only a count above zero gets a slot (main seal 2, attached seal 1); zero or less leaves slot
    // 0.
    task.firstSealPos = first_num > 0 ? 2 : 0;
    task.firstSealNum = first_num;
    task.secondSealPos = second_num > 0 ? 1 : 0;
    task.secondSealNum = second_num;
    return task;
}

record_file::record_file(std::uint32_t machine_id)
    : path_(executable_dir() + "/" + std::to_string(machine_id) + "_info.dat")
{
    remove();
}

record_file::~record_file()
{
    remove();
}

void record_file::write(const std::string& text) const
{
    std::ofstream(path_, std::ios::binary) << text;
}

std::string record_file::text() const
{
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void record_file::refuse_writes() const
{
    // A directory at the ".tmp" path makes writes there fail; remove() clears it with remove_all.
    std::filesystem::create_directory(path_ + ".tmp");
}

void record_file::remove() const
{
    std::filesystem::remove_all(path_ + ".tmp");
    std::filesystem::remove(path_);
}

}  // namespace kelo::test
