#pragma once
// The table of machine commands: type byte, frame class, payload length and
// whether the sending operation makes sure of the session first. Every
// command operation of the protocol session, and every frame the seal
// service builds itself, takes its row from here.
#include <cstdint>

namespace kelo::dev {

struct machine_command {
    std::uint8_t type;
    std::uint8_t frame_class;
    std::uint8_t payload_size;  // block writes add their data bytes
    bool session_rule;          // ensure_session before sending
    // Data bytes a successful answer carries at least; a shorter one is a
    // frame fault (block reads ask for their count).
    std::uint8_t answer_data = 0;
};

// One-byte switch arguments.
inline constexpr std::uint8_t switch_open = 0x55;   // open, release, unlock, switch on
inline constexpr std::uint8_t switch_close = 0xAA;  // close, lock, engage, switch off

// The only model that has a safe board.
inline constexpr std::uint8_t safe_board_model[3] = {0x4D, 0x01, 0x26};

namespace commands {

inline constexpr machine_command hand_shake{0x61, 0, 0, false, 22};
inline constexpr machine_command write_block{0x41, 1, 5, false};
inline constexpr machine_command read_block{0x42, 1, 5, false};
inline constexpr machine_command send_stock_lock{0x18, 3, 1, false};
inline constexpr machine_command switch_stock_lock{0x18, 3, 1, true};
inline constexpr machine_command read_status{0x21, 2, 0, false, 1};
inline constexpr machine_command read_flags{0x27, 2, 0, false, 1};
inline constexpr machine_command read_word{0x47, 3, 0, false, 2};
inline constexpr machine_command read_rfid{0x53, 2, 0, false, 1};
inline constexpr machine_command switch_safe_board{0x1F, 3, 1, true};
inline constexpr machine_command select_seal{0x35, 3, 3, true};
inline constexpr machine_command set_press_time{0x3C, 3, 3, true};
inline constexpr machine_command set_seal_locks{0x46, 3, 2, true};
inline constexpr machine_command switch_paper_door{0x11, 3, 1, true};
inline constexpr machine_command stamp_with_ink{0x33, 3, 5, true};
inline constexpr machine_command stamp_without_ink{0x37, 3, 5, true};
inline constexpr machine_command switch_aux_output{0x43, 2, 1, true};
// Built by the seal service itself: releases the safety-door lock.
inline constexpr machine_command switch_safe_door{0x12, 3, 1, true};

}  // namespace commands
}  // namespace kelo::dev
