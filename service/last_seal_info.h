#pragma once
// Where the last task stands: the last-seal record, kept as text in machine
// memory and in a file beside the executable.
#include <string>

namespace kelo {

// The twelve fields in the order of the text form; `state` comes first so
// that a pointer to the record is also a pointer to its state code.
struct last_seal_info {
    int state = 0;  // 0 in order, else the failure state 11 to 20
    std::string task_id;
    int first_pos = 0;
    int first_num = 0;
    int first_num_ex = 0;
    int first_void_count = 0;
    int first_flag = 0;  // the process broke off on the main seal
    int second_pos = 0;
    int second_num = 0;
    int second_num_ex = 0;
    int second_void_count = 0;
    int second_flag = 0;  // the process broke off on the attached seal
};

}  // namespace kelo
