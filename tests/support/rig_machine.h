#pragma once
// The simulated machine that the machine rigs (the service's and the whole
// program's) set up: its id, and the parameter block they load into it.
// Header-only: the rigs live in test programs of their own.
#include <cstdint>
#include <vector>

#include "service/machine_param.h"

namespace kelo::test {

inline constexpr std::uint32_t rig_machine_id = 8;
inline constexpr int rig_slot_inked = 2;  // pressure 1200, ink; its 90 degree entry is set

// Margins left 100 and top 50, the conversion entry 13 (slot 2 at 90
// degrees) [1.5, 0.25, 2, -0.5, 100, 200], slot 2 inked at pressure 1200.
inline machine_param_block rig_base_params()
{
    machine_param_block block = machine_param_block::with_default_slots();
    crop_margins m;
    m.left = 100;
    m.top = 50;
    block.set_margins(m);
    coord_conv_entry entry;
    entry.e = {1.5f, 0.25f, 2.0f, -0.5f, 100.0f, 200.0f, 0.0f, 0.0f};
    block.set_conv_entry(13, entry);
    seal_slot_record inked = block.slot(rig_slot_inked);
    inked.pressure = 1200;
    inked.ink = 1;
    block.set_slot(rig_slot_inked, inked);
    return block;
}

// A block's bytes as the machine's memory holds them.
template <class Block>
std::vector<std::uint8_t> bytes_of(const Block& block)
{
    return std::vector<std::uint8_t>(block.data(), block.data() + block.size());
}

}  // namespace kelo::test
