#pragma once
// The task's life keeps the last-seal record's machine copy through this;
// the seal machine implements it, the tests hand it a fake.
#include <string>
#include <system_error>

namespace kelo {

// Where the record's machine copy lives: machine memory, reached through
// the seal machine (seal_machine.h).
class last_seal_memory {
public:
    // The machine copy's text; the machine made ready, under the service
    // lock.
    virtual std::error_code read_last_seal_info_raw(std::string& out) = 0;
    // The machine copy replaced by `text`; the caller holds what it needs.
    virtual std::error_code save_last_seal_info(const std::string& text) = 0;
    // The same under the service lock; busy when it cannot be had.
    virtual std::error_code save_last_seal_info_held(const std::string& text) = 0;

protected:
    ~last_seal_memory() = default;
};

}  // namespace kelo
