#pragma once
// Machine memory's copy of the last-seal record as a string: a save keeps
// what the machine's area would hold (the text up to its first zero, at
// most the area's size), a read hands it back.
#include <string>

#include "service/task_life.h"
#include "support/fake_calls.h"

namespace kelo::test {

class fake_last_seal_memory : public last_seal_memory, public fake_calls {
public:
    explicit fake_last_seal_memory(std::string text = {}) : text(std::move(text)) {}

    std::string text;

    std::error_code read_last_seal_info_raw(std::string& out) override;
    std::error_code save_last_seal_info(const std::string& text) override;
    std::error_code save_last_seal_info_held(const std::string& text) override;

private:
    void keep(const std::string& saved);
};

}  // namespace kelo::test
