#pragma once
// Request and answer frames of the machine protocol. Every frame starts with
// 0x02 and ends with 0x03; byte 1 (LEN) is the frame length less 2; the two
// bytes before the end byte are the XOR and the 8-bit sum of bytes 1 to
// LEN - 2. Multi-byte fields are little-endian.
//
// Request: start, LEN, class, type, three zeros, a reserved zero word, the
// time stamp word (classes 1 to 3), the payload, XOR, sum, end. For classes
// 1 to 3 bytes 3 to 10 travel enciphered.
// Answer: start, LEN, one unexamined byte, the status word (0xFFFF0000 and
// above is a device error), the data from byte 7 on, XOR, sum, end.
//
// Both areas are fixed arrays owned by the caller: building, scrambling and
// checking allocate nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "dev/tea.h"

namespace kelo::dev {

inline constexpr std::size_t frame_area_size = 1032;
inline constexpr std::uint8_t frame_start = 0x02;
inline constexpr std::uint8_t frame_end = 0x03;
inline constexpr std::size_t request_header_size = 15;  // start byte to time stamp
inline constexpr std::size_t request_overhead = 18;     // header, two check bytes, end byte
inline constexpr std::size_t answer_data_offset = 7;
inline constexpr std::size_t answer_overhead = 10;      // header, status, check bytes, end byte
// LEN is one byte.
inline constexpr std::size_t max_request_payload = 255 + 2 - request_overhead;
inline constexpr std::size_t max_answer_data = 255 + 2 - answer_overhead;
inline constexpr std::uint32_t device_error_status = 0xFFFF0000u;

inline std::uint16_t load_le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t load_le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void store_le16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void store_le32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct request_frame {
    std::array<std::uint8_t, frame_area_size> bytes;
    std::size_t size = 0;

    // Zeroes the area and writes start byte, LEN, class, type, payload and
    // end byte; time stamp and check bytes stay zero. `n` is at most
    // max_request_payload.
    void build(std::uint8_t frame_class, std::uint8_t type, const std::uint8_t* payload, std::size_t n);
    // Writes XOR and sum over the bytes as they will be sent.
    void set_check_bytes();
};

// Writes the monotonic clock's milliseconds (low 32 bits) at bytes 11-14 and
// enciphers bytes 3-10 in place with the session key and that time stamp.
void scramble_header(tea::session_key key, std::uint8_t* frame);

struct response_buffer {
    std::array<std::uint8_t, frame_area_size> bytes;
    std::size_t count = 0;  // bytes actually read

    // Zeroes the area and the count, so data read beyond the received bytes
    // reads as 0.
    void clear();
    // The answer check: success, a protocol code or the device status word.
    std::error_code check() const;

    std::uint8_t length_byte() const { return bytes[1]; }
    std::uint32_t status() const { return load_le32(&bytes[3]); }
    // Data bytes the frame carries (LEN - 8), 0 for a shorter frame.
    std::size_t data_size() const { return bytes[1] > 8 ? bytes[1] - 8u : 0u; }
    const std::uint8_t* data() const { return &bytes[answer_data_offset]; }
};

// Dumps the first min(count, 64) bytes of an answer whose first byte is not
// the start byte; returns protocol code 1.
std::error_code dump_bad_frame(const response_buffer& answer);

}  // namespace kelo::dev
