// The machine command set of protocol_session: each operation fills its
// payload and sends it with its row of the command table.
#include <algorithm>

#include "dev/protocol_session.h"

namespace kelo::dev {
namespace {

// The tag answer holds six slots of equal width, from frame byte 8 up to the check bytes, so each
// slot is (LEN - 9) / 6 bytes wide. With LEN below 15, each slot would get less than one byte.
constexpr std::size_t rfid_slots = 6;
constexpr std::size_t rfid_first_tag = 8;
constexpr std::size_t rfid_min_length = 15;

// Unlocking maps to switch_open (0x55) and locking maps to switch_close (0xAA).
std::uint8_t lock_byte(bool unlock)
{
    return unlock ? switch_open : switch_close;
}

// The answer is read and checked, but only its error code is returned.
std::error_code send_byte(protocol_session& session, const machine_command& command, std::uint8_t value)
{
    response_buffer answer;
    return session.send_command(command, &value, 1, answer);
}

std::error_code read_answer_byte(protocol_session& session, const machine_command& command, std::uint8_t& out)
{
    response_buffer answer;
    if (auto ec = session.send_command(command, nullptr, 0, answer)) return ec;
    // This read is in range because the rows that use it have answer_data 1, so read_answer has
    // already rejected an answer without a data byte.
    out = answer.data()[0];
    return {};
}

std::error_code send_stamp(protocol_session& session, const machine_command& command, std::uint16_t x,
                           std::uint16_t y, std::uint8_t last)
{
    // The array is sized from the stamp_with_ink row, and both stamp rows take five bytes: x and y
    // little-endian, then last.
    std::uint8_t payload[commands::stamp_with_ink.payload_size];
    store_le16(payload, x);
    store_le16(payload + 2, y);
    payload[4] = last;
    response_buffer answer;
    return session.send_command(command, payload, sizeof payload, answer);
}

}  // namespace

std::error_code protocol_session::send_stock_lock(bool unlock)
{
    return send_byte(*this, commands::send_stock_lock, lock_byte(unlock));
}

std::error_code protocol_session::switch_stock_lock(bool unlock)
{
    // This row has the same type and class as send_stock_lock, but its session rule establishes
    // the session before sending. send_stock_lock handshakes only when the line is out of step.
    return send_byte(*this, commands::switch_stock_lock, lock_byte(unlock));
}

std::error_code protocol_session::read_status(std::uint8_t& status)
{
    return read_answer_byte(*this, commands::read_status, status);
}

std::error_code protocol_session::read_flags(std::uint8_t& flags)
{
    return read_answer_byte(*this, commands::read_flags, flags);
}

std::error_code protocol_session::read_word(std::uint16_t& value)
{
    response_buffer answer;
    if (auto ec = send_command(commands::read_word, nullptr, 0, answer)) return ec;
    // The row's answer_data of 2 guarantees that both bytes came from the frame.
    value = load_le16(answer.data());
    return {};
}

std::error_code protocol_session::read_rfid(std::vector<std::uint64_t>& tags)
{
    response_buffer answer;
    if (auto ec = send_command(commands::read_rfid, nullptr, 0, answer)) return ec;
    const std::size_t len = answer.length_byte();
    // With LEN 57, n is 8 and the slots start at bytes 8, 16 and so on up to 48; the last slot
    // ends at 55, just before the check bytes at 56 and 57. With LEN 9 to 14, n is 0.
    const std::size_t n = len >= rfid_min_length ? (len - 9) / rfid_slots : 0;
    // A wider slot keeps only its first eight bytes, read little-endian, but the stride still uses
    // the full width n.
    const std::size_t used = std::min<std::size_t>(n, 8);
    // The result always has six zeroed entries, even when n is 0.
    tags.assign(rfid_slots, 0);
    for (std::size_t i = 0; i < rfid_slots; ++i) {
        const std::uint8_t* tag = &answer.bytes[rfid_first_tag + i * n];
        for (std::size_t b = 0; b < used; ++b) tags[i] |= static_cast<std::uint64_t>(tag[b]) << (8 * b);
    }
    return {};
}

std::error_code protocol_session::switch_safe_board(std::uint8_t action)
{
    // The session is established first so that model_code comes from a handshake. Any other model
    // returns success and sends nothing.
    if (auto ec = ensure_session()) return ec;
    const auto model = model_code();
    if (!std::equal(model.begin(), model.end(), std::begin(safe_board_model))) return {};
    return send_byte(*this, commands::switch_safe_board, action);
}

std::error_code protocol_session::select_seal(std::uint8_t slot, std::uint16_t angle)
{
    std::uint8_t payload[commands::select_seal.payload_size];
    payload[0] = slot;
    store_le16(payload + 1, angle);
    response_buffer answer;
    return send_command(commands::select_seal, payload, sizeof payload, answer);
}

std::error_code protocol_session::set_press_time(std::uint16_t press_time)
{
    std::uint8_t payload[commands::set_press_time.payload_size];
    // The first payload byte is fixed at 0x02, followed by the press time little-endian.
    payload[0] = 0x02;
    store_le16(payload + 1, press_time);
    response_buffer answer;
    return send_command(commands::set_press_time, payload, sizeof payload, answer);
}

std::error_code protocol_session::set_seal_locks(std::uint16_t mask)
{
    std::uint8_t payload[commands::set_seal_locks.payload_size];
    store_le16(payload, mask);
    response_buffer answer;
    return send_command(commands::set_seal_locks, payload, sizeof payload, answer);
}

std::error_code protocol_session::switch_paper_door(std::uint8_t action)
{
    return send_byte(*this, commands::switch_paper_door, action);
}

std::error_code protocol_session::stamp_with_ink(std::uint16_t x, std::uint16_t y, std::uint8_t last)
{
    return send_stamp(*this, commands::stamp_with_ink, x, y, last);
}

std::error_code protocol_session::stamp_without_ink(std::uint16_t x, std::uint16_t y, std::uint8_t last)
{
    return send_stamp(*this, commands::stamp_without_ink, x, y, last);
}

// The action goes out unchecked as the single payload byte.
std::error_code protocol_session::switch_aux_output(std::uint8_t action)
{
    return send_byte(*this, commands::switch_aux_output, action);
}

}  // namespace kelo::dev
