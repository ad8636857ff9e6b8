#pragma once
// The tests' reach to the task's life's state word: a word set up as a
// test needs it, without the road that would move it there (the program
// moves it only through task_life's named moves). Header-only.
#include "service/service_codes.h"
#include "service/task_life.h"

namespace kelo {

struct task_life_test_access {
    static void set_state(task_life& life, service_state::word value) { life.state_.store(value); }
};

}  // namespace kelo
