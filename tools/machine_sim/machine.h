#pragma once
// A simulated seal machine: the controller board's side of the framed
// protocol, for tests and for running the program by hand without the
// machine. It checks every request (frame, class, deciphered header,
// payload), carries out the command on its own state and builds the answer.
// Faults can be injected into the next answers, and every request is kept in
// a log, decoded, so that tests assert on what the machine received.
//
// Independent of the program's classes except the shared cipher
// (dev/tea.h). The transports (pty_link, hid_link) call answer() from their
// own threads; every public operation is safe from any thread, one mutex
// guards all state.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "dev/tea.h"

namespace kelo::sim {

inline constexpr std::size_t memory_size = 8192;
inline constexpr std::size_t memory_block = 32;  // no block may cross this boundary
inline constexpr std::size_t hid_report_size = 64;
inline constexpr std::uint8_t start_byte = 0x02;  // first byte of every frame

// Status words with which the machine refuses a request.
inline constexpr std::uint32_t status_bad_frame = 0xFFFF0001u;        // start, LEN, check bytes, end byte
inline constexpr std::uint32_t status_bad_header = 0xFFFF0002u;       // class, deciphered header, time stamp
inline constexpr std::uint32_t status_unknown_command = 0xFFFF0003u;
inline constexpr std::uint32_t status_bad_payload = 0xFFFF0004u;      // length or value
inline constexpr std::uint32_t status_bad_address = 0xFFFF0005u;      // outside memory or across a block

// Command types of the requests that tests look for in the log.
namespace command_type {
inline constexpr std::uint8_t paper_door = 0x11;
inline constexpr std::uint8_t stamp_ink = 0x33;
inline constexpr std::uint8_t select_seal = 0x35;
inline constexpr std::uint8_t stamp_plain = 0x37;
inline constexpr std::uint8_t press_time = 0x3C;
inline constexpr std::uint8_t write_memory = 0x41;
}  // namespace command_type

// What the handshake answers.
struct identity {
    std::array<std::uint8_t, 8> device_word{0x3C, 0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::uint32_t device_id = 1;
    std::uint16_t firmware = 0x0101;
    std::array<std::uint8_t, 3> model{0x4D, 0x01, 0x26};  // the safe-board model
    std::uint8_t slot_count = 6;
    std::vector<std::uint8_t> more;  // further data bytes after these (a newer firmware's)
};

// Everything the machine reports or the commands change, apart from memory.
struct machine_state {
    std::uint8_t status_byte = 0x30;  // 0x10 safety-door e-lock closed, 0x20 paper door closed
    std::uint8_t flag_byte = 0;       // 0x02 mechanical lock not closed, 0x01 anti-tamper fault
    std::uint16_t word = 0;           // answer of command 0x47
    std::array<std::uint64_t, 6> rfid{};  // tag of slots 1 to 6
    std::size_t rfid_tag_length = 8;      // bytes per tag in the answer
    std::uint16_t lock_mask = 0;
    std::uint16_t press_time = 0;
    std::uint8_t held_seal = 0;  // 0: none
    std::uint16_t angle = 0;
    bool stock_locked = true;
    bool safe_board_engaged = false;
    bool aux_output_on = false;
};

struct stamp_record {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool ink = false;
    std::uint8_t last = 0;  // the payload's last byte
    std::uint8_t seal = 0;
    std::uint16_t angle = 0;
    std::uint16_t press_time = 0;
};

// Changes to the next answers; fields combine.
struct answer_fault {
    bool silent = false;                      // no answer at all
    std::chrono::milliseconds delay{0};       // answer this late
    std::optional<std::uint32_t> status;      // refuse with this status word (command not carried out)
    std::size_t short_data = 0;               // this many data bytes fewer (frame still valid)
    std::optional<std::uint8_t> byte2;        // the unexamined byte 2 (default: the request's type)
    bool bad_check = false;                   // sum byte wrong
    std::optional<std::uint8_t> end_byte;
    std::optional<std::uint8_t> first_byte;
    std::size_t truncate = 0;                 // this many bytes cut off the end, no HID padding
    std::optional<std::vector<std::uint8_t>> raw;  // these bytes instead of the answer
    // After the faulted answer, the whole one this much later: an answer
    // still on its way when the program has taken the broken one.
    std::optional<std::chrono::milliseconds> whole_later;
    // Whole frames sent ahead of the answer (each its own HID report): the
    // answers of earlier requests still on their way.
    std::vector<std::vector<std::uint8_t>> ahead;
};

// The common faults by name; set further fields to combine them.
namespace faults {
template <class Field, class Value>
answer_fault with(Field answer_fault::*field, Value value)
{
    answer_fault f;
    f.*field = std::move(value);
    return f;
}
inline answer_fault silent() { return with(&answer_fault::silent, true); }
inline answer_fault late(std::chrono::milliseconds delay) { return with(&answer_fault::delay, delay); }
inline answer_fault status(std::uint32_t word) { return with(&answer_fault::status, word); }
inline answer_fault short_data(std::size_t missing) { return with(&answer_fault::short_data, missing); }
inline answer_fault byte2(std::uint8_t value) { return with(&answer_fault::byte2, value); }
inline answer_fault bad_check() { return with(&answer_fault::bad_check, true); }
inline answer_fault end_byte(std::uint8_t value) { return with(&answer_fault::end_byte, value); }
inline answer_fault first_byte(std::uint8_t value) { return with(&answer_fault::first_byte, value); }
inline answer_fault truncated(std::size_t missing) { return with(&answer_fault::truncate, missing); }
inline answer_fault raw(std::vector<std::uint8_t> bytes) { return with(&answer_fault::raw, std::move(bytes)); }
// `missing` data bytes fewer, and then the whole answer `later`.
inline answer_fault short_then_whole(std::size_t missing, std::chrono::milliseconds later)
{
    answer_fault f = short_data(missing);
    f.whole_later = later;
    return f;
}
}  // namespace faults

// One request as the machine received and understood it.
struct request_record {
    std::vector<std::uint8_t> raw;       // as received
    bool frame_ok = false;               // start byte, LEN, check bytes and end byte right
    std::uint8_t frame_class = 0;
    std::array<std::uint8_t, 8> header{};  // bytes 3-10 deciphered: type and seven zeros
    std::uint8_t type = 0;               // header[0]
    std::uint32_t time_stamp = 0;
    std::vector<std::uint8_t> payload;   // bytes 15 to LEN - 2
    std::uint32_t status = 0;            // status word answered (0: accepted)
    bool answered = false;
};

// Little-endian numbers in a request's payload.
std::uint32_t le32(const std::vector<std::uint8_t>& payload, std::size_t at);
std::uint16_t le16(const std::vector<std::uint8_t>& payload, std::size_t at);

// The types of the requests in `log` that move something (paper door, seal
// selection, pressure, stamp) or write the last-seal record, in the order
// received: what the machine did for a stamp.
std::vector<std::uint8_t> movements(const std::vector<request_record>& log);

// An answer frame with a valid length, check bytes and end byte.
std::vector<std::uint8_t> answer_frame(std::uint8_t byte2, std::uint32_t status, const std::vector<std::uint8_t>& data);

// What a transport sends back.
struct reply {
    std::vector<std::vector<std::uint8_t>> ahead;  // frames sent before `bytes`
    std::vector<std::uint8_t> bytes;
    bool silent = false;
    std::chrono::milliseconds delay{0};
    bool pad = true;  // HID: fill up one input report
    // Sent `after_delay` after `bytes` (one more report), when not empty.
    std::vector<std::uint8_t> after;
    std::chrono::milliseconds after_delay{0};
};

class machine {
public:
    machine() = default;
    explicit machine(const identity& id) : identity_(id) {}
    machine(const machine&) = delete;
    machine& operator=(const machine&) = delete;

    void set_identity(const identity& id);
    identity current_identity() const;
    // Zero keeps the session key zero; otherwise it is derived from the
    // device word as the program derives it.
    void set_machine_key(std::uint32_t first, std::uint32_t second);
    // A restarted machine: a new device word and so a new session key.
    void restart(const std::array<std::uint8_t, 8>& device_word);
    dev::tea::session_key session_key() const;

    void load_memory(std::size_t address, const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> memory(std::size_t address, std::size_t count) const;

    machine_state state() const;
    void modify(const std::function<void(machine_state&)>& change);
    std::vector<stamp_record> stamps() const;

    // `times` answers from the next one get the fault; below 0: all of them.
    void inject(const answer_fault& fault, int times = 1);
    // The `nth` request of command `type` from now on (1: the next one) is
    // refused with the status word `status` and not carried out, whatever
    // other requests come between (status polls, say).
    void refuse(std::uint8_t type, int nth, std::uint32_t status);
    // The `nth` request of command `type` from now on gets `fault` instead
    // of the next injected one; a fault without a status word lets the
    // command be carried out.
    void inject_on(std::uint8_t type, int nth, const answer_fault& fault);
    // Both kinds of fault.
    void clear_faults();

    std::vector<request_record> requests() const;
    void clear_requests();
    // Waits until the log holds at least `count` requests.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

    // The machine's whole behaviour for one received frame.
    reply answer(const std::uint8_t* frame, std::size_t size);
    // Called by the transports once an answer's bytes are on their way to
    // the program; a test waits for a late answer to be there.
    void note_sent();
    // Waits until at least `count` answers have been sent.
    bool wait_for_sent(std::size_t count, std::chrono::milliseconds limit) const;

private:
    struct pending_fault {
        answer_fault fault;
        int times;
    };
    struct refusal {
        std::uint8_t type;
        int remaining;  // requests of the type until the refused one
        answer_fault fault;
    };

    dev::tea::session_key session_key_locked() const;
    answer_fault take_fault();
    std::optional<answer_fault> take_refusal(std::uint8_t type);
    std::uint32_t execute(std::uint8_t type, const std::vector<std::uint8_t>& payload,
                          std::vector<std::uint8_t>& data);

    mutable std::mutex mutex_;
    mutable std::condition_variable logged_;
    identity identity_;
    std::uint32_t machine_key_[2] = {0, 0};
    std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(memory_size, 0);
    machine_state state_;
    std::vector<stamp_record> stamps_;
    std::deque<pending_fault> faults_;
    std::vector<refusal> refusals_;
    std::vector<request_record> log_;
    std::size_t sent_ = 0;
};

}  // namespace kelo::sim
