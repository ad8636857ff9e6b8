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
    if (auto ec = called("seal_control", fmt::format("{},{},{},{},{:d},{:d}", slot, x, y, angle, ink, cross_page)))
        return ec;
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
    called("slot_record", std::to_string(slot));
    return record;
}

}  // namespace kelo::test
