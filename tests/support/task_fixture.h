#pragma once
// The sealing task a test runs on the fakes ("T1": the main seal in slot 2,
// the attached seal in slot 1) and its record file beside the program,
// which the task's life writes itself.
#include <cstdint>
#include <string>

#include "service/task_record.h"

namespace kelo::test {

// Nothing made yet; a seal with no stamp asked for has no slot.
task_record sealing_task(std::uint32_t machine_id, int first_num, int second_num);

// The record file of `machine_id`: gone when made and when it goes.
class record_file {
public:
    explicit record_file(std::uint32_t machine_id);
    ~record_file();
    record_file(const record_file&) = delete;
    record_file& operator=(const record_file&) = delete;

    void write(const std::string& text) const;
    // Its text; empty when there is none.
    std::string text() const;
    // From now on every write of it fails: a folder stands where its
    // replacement is written.
    void refuse_writes() const;

private:
    void remove() const;
    std::string path_;
};

}  // namespace kelo::test
