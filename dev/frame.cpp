/*
 * Request frames are built in the order build, scramble_header (classes 1 to 3), then
 * set_check_bytes, because the check bytes must cover the enciphered header and the time stamp.
 * Answers are checked field by field in frame order. A failed start byte or size check traces at
 * most the first 64 bytes of the buffer.
 */
#include "dev/frame.h"

#include <algorithm>
#include <chrono>

#include "app/error_category.h"
#include "app/logger.h"

namespace kelo::dev {
namespace {

constexpr const char* builder_title = "builder------------:";
constexpr const char* parser_title = "parser------------:";
constexpr std::size_t bad_frame_dump_limit = 64;

struct check_bytes {
    std::uint8_t x = 0;
    std::uint8_t sum = 0;
};

// XOR and sum of bytes 1 to LEN - 2; an empty range gives 0 and 0.
check_bytes compute_check_bytes(const std::uint8_t* frame)
{
    check_bytes c;
    const std::size_t len = frame[1];
    // Stopping at i + 2 <= len ends the loop at byte LEN - 2. A bare request has size 18 and LEN
    // 16, so bytes 1 to 14 are covered and the check bytes go to bytes 15 and 16.
    for (std::size_t i = 1; i + 2 <= len; ++i) {
        c.x ^= frame[i];
        c.sum = static_cast<std::uint8_t>(c.sum + frame[i]);
    }
    return c;
}

void dump_answer_start(const response_buffer& answer)
{
    trace_hex(parser_title, answer.bytes.data(), std::min(answer.count, bad_frame_dump_limit));
}

}  // namespace

void request_frame::build(std::uint8_t frame_class, std::uint8_t type, const std::uint8_t* payload, std::size_t n)
{
    bytes.fill(0);
    // For example, a five-byte payload gives size 23, LEN 21 and the end byte at index 22.
    size = request_overhead + n;
    bytes[0] = frame_start;
    bytes[1] = static_cast<std::uint8_t>(size - 2);
    bytes[2] = frame_class;
    bytes[3] = type;
    std::copy(payload, payload + n, &bytes[request_header_size]);
    bytes[size - 1] = frame_end;
    trace_hex(builder_title, bytes.data(), size);
}

void request_frame::set_check_bytes()
{
    const check_bytes c = compute_check_bytes(bytes.data());
    bytes[size - 3] = c.x;
    bytes[size - 2] = c.sum;
}

void scramble_header(tea::session_key key, std::uint8_t* frame)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    const auto time_stamp = static_cast<std::uint32_t>(ms);
    // The stamp is written before enciphering because encipher_header takes it as input. Bytes 11
    // to 14 are not themselves enciphered.
    store_le32(frame + 11, time_stamp);
    std::uint32_t words[2] = {load_le32(frame + 3), load_le32(frame + 7)};
    tea::encipher_header(words, key, time_stamp);
    store_le32(frame + 3, words[0]);
    store_le32(frame + 7, words[1]);
}

void response_buffer::clear()
{
    bytes.fill(0);
    count = 0;
}

std::error_code dump_bad_frame(const response_buffer& answer)
{
    dump_answer_start(answer);
    return protocol_errc::head_prefix_error;
}

std::error_code response_buffer::check() const
{
    if (bytes[0] != frame_start) return dump_bad_frame(*this);
    const std::size_t len = bytes[1];
    // The read returned fewer bytes than LEN announces.
    if (count < len + 2) {
        dump_answer_start(*this);
        return protocol_errc::package_size_error;
    }
    trace_hex(parser_title, bytes.data(), len + 2);
    const std::uint32_t word = status();
    if (word >= device_error_status) return protocol_error(static_cast<int>(word));
    if (bytes[len + 1] != frame_end) return protocol_errc::tail_suffix_error;
    const check_bytes c = compute_check_bytes(bytes.data());
    // The len < 1 test keeps bytes[len - 1] from wrapping below the array.
    if (len < 1 || bytes[len - 1] != c.x || bytes[len] != c.sum) return protocol_errc::xor_sum_error;
    return {};
}

}  // namespace kelo::dev
