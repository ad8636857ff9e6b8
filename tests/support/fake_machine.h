#pragma once
// The machine of a sealing process without a machine. seal_control runs the
// in-flight step and then the stamp command ("stamp"), so a process can be
// failed before the stamp (fail "seal_control": no stamp, the step not run)
// or at it (fail "stamp": the record says in flight). It answers the
// position jobs' questions from its fields.
#include "service/sealing_parts.h"
#include "support/fake_calls.h"

namespace kelo::test {

class fake_machine : public positioning_machine, public fake_calls {
public:
    // What slot_record hands out, for every slot.
    seal_slot_record record = seal_slot_record::defaults();
    // What the position jobs' questions are answered.
    int slot_count = 6;
    int door = door_state::closed;
    std::uint16_t locked_seals = 0;
    bool stock = false;
    crop_margins picture_margins;

    std::error_code wait_paper_ready(int type) override;
    std::error_code seal_control(int slot, int x, int y, int angle, bool ink, bool cross_page,
                                 const std::function<std::error_code()>& before_stamp) override;
    std::error_code open_paper_door_now() override;
    seal_slot_record slot_record(int slot) override;

    int current_slot_count() const override { return slot_count; }
    std::error_code get_door_state(int& door_now) override;
    std::error_code get_seal_lock_states(std::uint16_t& mask, int empty_as_set) override;
    std::error_code set_seal_lock_states(unsigned mask) override;
    std::error_code switch_stock_lock(bool unlock) override;
    bool use_stock() override { return stock; }
    std::error_code take_seal_at(int slot, int angle) override;
    std::error_code stamp_at(int x, int y, bool ink) override;
    crop_margins margins() override { return picture_margins; }
    // Recorded with its six values to three decimals.
    std::error_code write_conv_entry(int index, const float c[6]) override;
};

}  // namespace kelo::test
