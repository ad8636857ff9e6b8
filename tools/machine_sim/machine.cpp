/*
 * Implements the simulated machine's side of the framed protocol. answer() checks a received
 * frame, deciphers its header with the session key and checks class and payload length against a
 * fixed command table. It then carries out the command on memory and state through execute(),
 * shapes the answer with any queued or aimed fault, and logs the request. Every public operation
 * after construction takes mutex_, while session_key_locked, take_fault, take_refusal and execute
 * expect the caller to hold it. logged_ wakes both waits for logged requests and waits for sent
 * answers.
 */
#include "machine_sim/machine.h"

#include <algorithm>
#include <stdexcept>

namespace kelo::sim {
namespace {

constexpr std::uint8_t end_byte = 0x03;
constexpr std::size_t payload_offset = 15;
constexpr std::uint8_t on = 0x55;
constexpr std::uint8_t off = 0xAA;

// The machine's own view of its commands: class and payload length
// (write block: 5 plus its count byte).
struct command_rule {
    std::uint8_t type;
    std::uint8_t frame_class;
    std::size_t payload;
};

// find_rule scans this linearly. A type missing here is answered with status_unknown_command
// before execute runs, and the class and payload length a request must carry come from its entry.
constexpr command_rule command_rules[] = {
    {0x61, 0, 0}, {0x41, 1, 5}, {0x42, 1, 5}, {0x18, 3, 1}, {0x21, 2, 0}, {0x27, 2, 0},
    {0x47, 3, 0}, {0x53, 2, 0}, {0x1F, 3, 1}, {0x35, 3, 3}, {0x3C, 3, 3}, {0x46, 3, 2},
    {0x11, 3, 1}, {0x33, 3, 5}, {0x37, 3, 5}, {0x43, 2, 1}, {0x12, 3, 1},
};

std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Bytes go out lowest first, with zeros past the eighth so that no shift reaches 64 bits; v =
// 0x1234 with 3 bytes appends 34 12 00.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(i < 8 ? v >> (8 * i) : 0));
}

void put_le32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// XOR and sum of bytes 1 to LEN - 2.
std::pair<std::uint8_t, std::uint8_t> check_pair(const std::uint8_t* frame, std::size_t len)
{
    std::uint8_t x = 0;
    std::uint8_t sum = 0;
    // Called with len = LEN = size - 2, so this covers bytes 1 to size - 4: everything between the
    // start byte and the two check bytes.
    for (std::size_t i = 1; i + 2 <= len; ++i) {
        x ^= frame[i];
        sum = static_cast<std::uint8_t>(sum + frame[i]);
    }
    return {x, sum};
}

bool frame_ok(const std::uint8_t* f, std::size_t size)
{
    // The shortest valid frame is 18 bytes with no payload. Because LEN is a single byte, a frame
    // over 257 bytes never passes.
    if (size < payload_offset + 3 || f[0] != start_byte || f[1] != size - 2 || f[size - 1] != end_byte)
        return false;
    auto [x, sum] = check_pair(f, f[1]);
    return f[size - 3] == x && f[size - 2] == sum;
}

const command_rule* find_rule(std::uint8_t type)
{
    for (const auto& r : command_rules)
        if (r.type == type) return &r;
    return nullptr;
}

bool block_fits(std::int32_t address, std::size_t count)
{
    // A stored address of 0x80000000 or more reads as negative and is refused. A block must also
    // stay within one 32-byte block: address 30 with 4 bytes fails (30 + 4 > 32), while address 32
    // with 32 bytes fits.
    if (address < 0 || static_cast<std::size_t>(address) + count > memory_size) return false;
    return static_cast<std::size_t>(address) % memory_block + count <= memory_block;
}

}  // namespace

std::vector<std::uint8_t> answer_frame(std::uint8_t byte2, std::uint32_t status, const std::vector<std::uint8_t>& data)
{
    // The data is wrapped in ten bytes: start, LEN and byte 2, the status word at 3 to 6, and
    // after the data the XOR, sum and end bytes. Two data bytes make a 12-byte frame with LEN 10.
    std::vector<std::uint8_t> f(7 + data.size() + 3, 0);
    f[0] = start_byte;
    f[1] = static_cast<std::uint8_t>(f.size() - 2);
    f[2] = byte2;
    put_le32(&f[3], status);
    std::copy(data.begin(), data.end(), f.begin() + 7);
    auto [x, sum] = check_pair(f.data(), f[1]);
    f[f.size() - 3] = x;
    f[f.size() - 2] = sum;
    f[f.size() - 1] = end_byte;
    return f;
}

void machine::set_identity(const identity& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    identity_ = id;
}

identity machine::current_identity() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return identity_;
}

void machine::set_machine_key(std::uint32_t first, std::uint32_t second)
{
    std::lock_guard<std::mutex> lock(mutex_);
    machine_key_[0] = first;
    machine_key_[1] = second;
}

void machine::restart(const std::array<std::uint8_t, 8>& device_word)
{
    std::lock_guard<std::mutex> lock(mutex_);
    identity_.device_word = device_word;
}

dev::tea::session_key machine::session_key() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return session_key_locked();
}

dev::tea::session_key machine::session_key_locked() const
{
    // An unset machine key gives a value-initialised key. The device word's halves are read as
    // little-endian words on every call, so restart() changes the key from the next request on.
    if (machine_key_[0] == 0 && machine_key_[1] == 0) return {};
    const auto& w = identity_.device_word;
    return dev::tea::derive_session_key(le32(&w[0]), le32(&w[4]), identity_.firmware, machine_key_[0],
                                        machine_key_[1]);
}

void machine::load_memory(std::size_t address, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (address + bytes.size() > memory_size) throw std::out_of_range("machine memory");
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + static_cast<std::ptrdiff_t>(address));
}

std::vector<std::uint8_t> machine::memory(std::size_t address, std::size_t count) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (address + count > memory_size) throw std::out_of_range("machine memory");
    auto first = memory_.begin() + static_cast<std::ptrdiff_t>(address);
    return {first, first + static_cast<std::ptrdiff_t>(count)};
}

machine_state machine::state() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void machine::modify(const std::function<void(machine_state&)>& change)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // change runs with mutex_ held, so it must not call back into this machine.
    change(state_);
}

std::vector<stamp_record> machine::stamps() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stamps_;
}

void machine::inject(const answer_fault& fault, int times)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A count of 0 is dropped. A negative count never runs out, so it stays at the front and
    // faults queued behind it are never used.
    if (times != 0) faults_.push_back({fault, times});
}

void machine::refuse(std::uint8_t type, int nth, std::uint32_t status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (nth > 0) refusals_.push_back({type, nth, faults::status(status)});
}

void machine::inject_on(std::uint8_t type, int nth, const answer_fault& fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (nth > 0) refusals_.push_back({type, nth, fault});
}

void machine::clear_faults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
    refusals_.clear();
}

std::vector<request_record> machine::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void machine::clear_requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

bool machine::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait shares logged_ with wait_for_sent, and each waiter rechecks its own count. false
    // means the limit passed first.
    return logged_.wait_for(lock, limit, [&] { return log_.size() >= count; });
}

void machine::note_sent()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++sent_;
    logged_.notify_all();
}

bool machine::wait_for_sent(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return logged_.wait_for(lock, limit, [&] { return sent_ >= count; });
}

answer_fault machine::take_fault()
{
    // The front fault serves every answer until its count runs out. An empty queue gives a default
    // fault, which changes nothing.
    if (faults_.empty()) return {};
    answer_fault f = faults_.front().fault;
    int& times = faults_.front().times;
    if (times > 0 && --times == 0) faults_.pop_front();
    return f;
}

std::optional<answer_fault> machine::take_refusal(std::uint8_t type)
{
    for (auto r = refusals_.begin(); r != refusals_.end(); ++r) {
        // Each refusal of this type is counted down until one reaches zero; the scan then stops,
        // so later entries are not counted for this request. With nth 2, the first matching
        // request goes from 2 to 1 and passes, and the second is refused.
        if (r->type != type || --r->remaining > 0) continue;
        const answer_fault fault = r->fault;
        refusals_.erase(r);
        return fault;
    }
    return std::nullopt;
}

reply machine::answer(const std::uint8_t* frame, std::size_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    request_record rec;
    rec.raw.assign(frame, frame + size);
    rec.frame_ok = frame_ok(frame, size);
    // One queued fault is used up for every received frame, even a malformed one or one whose
    // fault a refusal replaces.
    answer_fault fault = take_fault();

    std::vector<std::uint8_t> data;
    std::uint32_t status = status_bad_frame;
    if (rec.frame_ok) {
        rec.frame_class = frame[2];
        rec.time_stamp = le32(frame + 11);
        std::uint32_t words[2] = {le32(frame + 3), le32(frame + 7)};
        // Class 0 travels in the clear. Other classes are deciphered with the current session key,
        // so a wrong key shows up below as nonzero header bytes and status_bad_header.
        if (rec.frame_class != 0) dev::tea::decipher_header(words, session_key_locked(), rec.time_stamp);
        put_le32(&rec.header[0], words[0]);
        put_le32(&rec.header[4], words[1]);
        rec.type = rec.header[0];
        rec.payload.assign(frame + payload_offset, frame + size - 3);

        const command_rule* rule = find_rule(rec.type);
        const bool header_plain = std::all_of(rec.header.begin() + 1, rec.header.end(), [](auto b) { return b == 0; });
        std::size_t expected = rule ? rule->payload : 0;
        // A write expects 5 bytes plus its count byte; a write shorter than 5 bytes keeps 5 and
        // fails the length check.
        if (rule && rule->type == 0x41 && rec.payload.size() >= 5) expected += rec.payload[4];
        // The first failure sets the status, in this order: nonzero header bytes or a class-0
        // frame with a time stamp, then an unknown type, a class that differs from the table, and
        // a wrong payload length.
        if (!header_plain || (rec.frame_class == 0 && rec.time_stamp != 0))
            status = status_bad_header;
        else if (!rule)
            status = status_unknown_command;
        else if (rule->frame_class != rec.frame_class)
            status = status_bad_header;
        else if (rec.payload.size() != expected)
            status = status_bad_payload;
        else {
            // Refusals are counted only for requests that pass every check, and an aimed fault
            // replaces the queued one.
            if (auto aimed = take_refusal(rec.type)) fault = std::move(*aimed);
            // A fault with a status word refuses without running execute, so memory and state stay
            // unchanged.
            status = fault.status ? *fault.status : execute(rec.type, rec.payload, data);
        }
    }
    if (fault.status) status = *fault.status;
    // A refused answer carries its status word and no data.
    if (status != 0) data.clear();
    reply out;
    if (fault.whole_later) {
        // This frame is built before short_data trims the data, so the late copy is the whole
        // answer, with the same status and byte 2.
        out.after = answer_frame(fault.byte2.value_or(rec.type), status, data);
        out.after_delay = *fault.whole_later;
    }
    data.resize(data.size() - std::min(fault.short_data, data.size()));

    out.bytes = answer_frame(fault.byte2.value_or(rec.type), status, data);
    if (fault.bad_check) out.bytes[out.bytes.size() - 2] ^= 0xFF;
    if (fault.end_byte) out.bytes.back() = *fault.end_byte;
    if (fault.first_byte) out.bytes.front() = *fault.first_byte;
    if (fault.truncate) {
        // The cut is capped at the frame's size, and padding is turned off so that the transport
        // sends the short frame as it is.
        out.bytes.resize(out.bytes.size() - std::min(fault.truncate, out.bytes.size()));
        out.pad = false;
    }
    if (fault.raw) out.bytes = *fault.raw;
    out.ahead = fault.ahead;
    out.silent = fault.silent;
    out.delay = fault.delay;

    rec.status = status;
    rec.answered = !fault.silent;
    log_.push_back(std::move(rec));
    logged_.notify_all();
    return out;
}

std::uint32_t machine::execute(std::uint8_t type, const std::vector<std::uint8_t>& payload,
                               std::vector<std::uint8_t>& data)
{
    const std::uint8_t* p = payload.data();
    // Every read through p below stays within its type's checked length. switch_value stores true
    // for on when when_on is true and for off when it is false: for 0x18, on clears stock_locked
    // and off sets it.
    auto switch_value = [&](bool& target, bool when_on) {
        if (p[0] != on && p[0] != off) return status_bad_payload;
        target = (p[0] == on) == when_on;
        return 0u;
    };
    switch (type) {
    case 0x61: {
        const identity& id = identity_;
        data.insert(data.end(), id.device_word.begin(), id.device_word.end());
        // The answer holds the 8-byte device word, 4-byte device id, 2-byte firmware, 4 zero
        // bytes, 3 model bytes and the slot count, 22 bytes in all, followed by any further bytes.
        put_le(data, id.device_id, 4);
        put_le(data, id.firmware, 2);
        put_le(data, 0, 4);
        data.insert(data.end(), id.model.begin(), id.model.end());
        data.push_back(id.slot_count);
        data.insert(data.end(), id.more.begin(), id.more.end());
        return 0;
    }
    case 0x42:
    case 0x41: {
        const auto address = static_cast<std::int32_t>(le32(p));
        const std::size_t count = p[4];
        // For a write, the length check has already made count equal to the number of bytes after
        // the fifth.
        if (!block_fits(address, count)) return status_bad_address;
        auto at = memory_.begin() + address;
        if (type == 0x42)
            data.assign(at, at + static_cast<std::ptrdiff_t>(count));
        else
            std::copy(payload.begin() + 5, payload.end(), at);
        return 0;
    }
    case 0x18:
        return switch_value(state_.stock_locked, false);
    case 0x21:
        data.push_back(state_.status_byte);
        return 0;
    case 0x27:
        data.push_back(state_.flag_byte);
        return 0;
    case 0x47:
        put_le(data, state_.word, 2);
        return 0;
    case 0x53:
        data.push_back(static_cast<std::uint8_t>(state_.rfid.size()));
        for (auto tag : state_.rfid) put_le(data, tag, state_.rfid_tag_length);
        return 0;
    case 0x1F:
        return switch_value(state_.safe_board_engaged, false);
    case 0x35: {
        const std::uint8_t slot = p[0];
        const std::uint16_t angle = le16(p + 1);
        if (slot > identity_.slot_count) return status_bad_payload;
        state_.held_seal = slot;
        state_.angle = slot == 0 ? 0 : angle;
        return 0;
    }
    case 0x3C:
        if (p[0] != 0x02) return status_bad_payload;
        state_.press_time = le16(p + 1);
        return 0;
    case 0x46:
        state_.lock_mask = le16(p);
        return 0;
    case 0x11: {
        bool closed = false;
        if (auto s = switch_value(closed, false)) return s;
        state_.status_byte = closed ? (state_.status_byte | 0x20) : (state_.status_byte & ~0x20);
        return 0;
    }
    case 0x33:
    case 0x37:
        // Each stamp keeps x and y, whether its type was 0x33, the payload's last byte, and the
        // seal, angle and press time current at that moment.
        stamps_.push_back({le16(p), le16(p + 2), type == 0x33, p[4], state_.held_seal, state_.angle, state_.press_time});
        return 0;
    case 0x43:
        return switch_value(state_.aux_output_on, true);
    case 0x12:
        // Only the on byte is accepted, and each accepted request flips bit 0x10 again.
        if (p[0] != on) return status_bad_payload;
        state_.status_byte ^= 0x10;  // the e-lock lets the door open, or locks it again
        return 0;
    default:
        return status_unknown_command;
    }
}

std::uint32_t le32(const std::vector<std::uint8_t>& payload, std::size_t at)
{
    return le32(payload.data() + at);
}

std::uint16_t le16(const std::vector<std::uint8_t>& payload, std::size_t at)
{
    return le16(payload.data() + at);
}

std::vector<std::uint8_t> movements(const std::vector<request_record>& log)
{
    // The write's address must lie in [2528, 2592), two 32-byte blocks. Requests are picked by
    // type alone, so refused ones count as well.
    constexpr std::uint32_t record_begin = 2528;
    constexpr std::uint32_t record_end = 2592;
    std::vector<std::uint8_t> out;
    for (const request_record& r : log) {
        namespace type = command_type;
        const bool moves = r.type == type::paper_door || r.type == type::select_seal || r.type == type::press_time ||
                           r.type == type::stamp_ink || r.type == type::stamp_plain;
        const bool writes_record = r.type == type::write_memory && r.payload.size() >= 4 &&
                                   le32(r.payload, 0) >= record_begin && le32(r.payload, 0) < record_end;
        if (moves || writes_record) out.push_back(r.type);
    }
    return out;
}

}  // namespace kelo::sim
