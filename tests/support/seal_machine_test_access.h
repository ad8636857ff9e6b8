#pragma once
// The tests' reach to two of the machine's private probes: opening the
// machine wanted (or the first found) and one status read, which the rig
// tests use to drive the link directly. Header-only.
#include <cstdint>
#include <system_error>

#include "service/seal_machine.h"

namespace kelo {

struct seal_machine_test_access {
    static std::error_code ensure_device_open(seal_machine& machine, int wanted_id)
    {
        return machine.ensure_device_open(wanted_id);
    }
    static std::error_code read_status_byte(seal_machine& machine, std::uint8_t& status)
    {
        return machine.read_status_byte(status);
    }
};

}  // namespace kelo
