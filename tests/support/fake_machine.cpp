/*
 * The fake machine records each command with its arguments and returns the scripted failure, and
 * the query calls hand back the public fields. seal_control splits into a recorded seal_control,
 * the caller's before_stamp step and a recorded "stamp".
 */
#include "support/fake_machine.h"

#include <fmt/format.h>

namespace kelo::test {

std::error_code fake_machine::wait_paper_ready(int type)
{
    return called("wait_paper_ready", std::to_string(type));
}

std::error_code fake_machine::seal_control(int slot, int x, int y, int angle, bool ink, bool cross_page,
                                           const std::function<std::error_code()>& before_stamp)
{
    // {:d} writes the bools ink and cross_page as 0 or 1.
    if (auto ec = called("seal_control", fmt::format("{},{},{},{},{:d},{:d}", slot, x, y, angle, ink, cross_page)))
        return ec;
    // A failure from before_stamp ends the call before "stamp" is recorded, just as a failed
    // seal_control does.
    if (before_stamp) {
        if (auto ec = before_stamp()) return ec;
    }
    return called("stamp");
}

std::error_code fake_machine::open_paper_door_now()
{
    return called("open_paper_door_now");
}

seal_slot_record fake_machine::slot_record(int slot)
{
    // The call is recorded, but a configured failure is ignored, since slot_record returns a
    // record and not an error.
    called("slot_record", std::to_string(slot));
    return record;
}

std::error_code fake_machine::get_door_state(int& door_now)
{
    // On failure, door_now is left as the caller had it.
    if (auto ec = called("get_door_state")) return ec;
    door_now = door;
    return {};
}

std::error_code fake_machine::get_seal_lock_states(std::uint16_t& mask, int empty_as_set)
{
    if (auto ec = called("get_seal_lock_states", std::to_string(empty_as_set))) return ec;
    mask = locked_seals;
    return {};
}

std::error_code fake_machine::set_seal_lock_states(unsigned mask)
{
    return called("set_seal_lock_states", std::to_string(mask));
}

std::error_code fake_machine::switch_stock_lock(bool unlock)
{
    return called("switch_stock_lock", fmt::format("{:d}", unlock));
}

std::error_code fake_machine::take_seal_at(int slot, int angle)
{
    return called("take_seal_at", fmt::format("{},{}", slot, angle));
}

std::error_code fake_machine::stamp_at(int x, int y, bool ink)
{
    return called("stamp_at", fmt::format("{},{},{:d}", x, y, ink));
}

std::error_code fake_machine::write_conv_entry(int index, const float c[6])
{
    return called("write_conv_entry",
                  fmt::format("{},{:.3f},{:.3f},{:.3f},{:.3f},{:.3f},{:.3f}", index, c[0], c[1], c[2], c[3], c[4], c[5]));
}

}  // namespace kelo::test
