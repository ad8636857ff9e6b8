#pragma once
// The machine of a sealing process without a machine. seal_control runs the
// in-flight step and then the stamp command ("stamp"), so a process can be
// failed before the stamp (fail "seal_control": no stamp, the step not run)
// or at it (fail "stamp": the record says in flight).
#include "service/sealing_parts.h"
#include "support/fake_calls.h"

namespace kelo::test {

class fake_machine : public sealing_machine, public fake_calls {
public:
    // What slot_record hands out, for every slot.
    seal_slot_record record = seal_slot_record::defaults();

    std::error_code wait_paper_ready(int type) override;
    std::error_code seal_control(int slot, int x, int y, int angle, bool ink, bool cross_page,
                                 const std::function<std::error_code()>& before_stamp) override;
    std::error_code open_paper_door_now() override;
    seal_slot_record slot_record(int slot) override;
};

}  // namespace kelo::test
