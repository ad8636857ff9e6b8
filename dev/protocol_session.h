#pragma once
// The program's side of a command session with the seal machine: owns the
// link, establishes the session with the handshake, keeps what the machine
// reported about itself and the key words that scramble request headers,
// and offers one operation per machine command.
//
// Two states say where it is. Its standing: fresh, identified by a
// handshake without a machine key, keyed (the key words derived under the
// machine key, by any handshake made while it is held), or
// dropped (was established, and an exchange failed or the key changed
// since). The line's step: in step, an answer owed, or a handshake's answer
// owed among them. Every failed exchange goes through after_failure(reason),
// the one place where both change on a failure.
//
// Answers carry nothing that names their request, so every exchange first
// throws away input that no request waits for, except while a handshake's
// answer is owed: the next handshake reads that one to tell its own from
// it. An exchange that timed out or got a frame it cannot take (a bad
// frame, or one too short for its command's data) puts the line out of
// step: its own answer may still come. The next exchange, of any command,
// is then a handshake (with the key derivation of the session rule), which
// reads past the frames that are not a handshake answer, however many: one
// is known by what it is, data for its fields and, from a machine the
// session has stood with, that machine's id, firmware, model and slot
// count. Only then is the request sent. So a late answer is never taken for
// a later request, and a machine that stopped answering costs each request
// one read time-out, no more. After any other link failure the device is
// closed, so that its owner opens it again; a write that sent nothing owes
// no answer.
//
// Threads: any thread may call any operation. `exchange_mutex_` makes one
// exchange (the discard and the request written by write_request, its
// answer read by read_answer) atomic, so an answer is never taken by another
// caller; the handshake and the key derivation of ensure_session, and a
// command with the handshake it needs, run under it as one step. It guards
// both states, every field below it and every use of `device_` in an
// exchange; `device_` itself is set at construction. Nothing holds it
// across two commands: a caller needing a sequence of commands serialises
// above.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "dev/frame.h"
#include "dev/machine_command.h"
#include "dev/seal_dev.h"
#include "dev/tea.h"

namespace kelo::dev {

// The machine answered in step and refused the request with a status word
// of its own: it is there, unlike after a failed line, a time-out or a
// broken frame.
bool machine_refused(const std::error_code& ec);

// For its lifetime, every exchange the calling thread makes waits at most
// `ms` for each answer (never longer than its link's own time-out): for a
// caller that polls and rides out silence itself. 0 lifts the limit.
class answer_wait_limit {
public:
    explicit answer_wait_limit(int ms);
    ~answer_wait_limit();
    answer_wait_limit(const answer_wait_limit&) = delete;
    answer_wait_limit& operator=(const answer_wait_limit&) = delete;

private:
    int outer;
};

// Where a session stands.
enum class session_standing {
    fresh,       // no handshake has given a device word yet
    identified,  // a handshake gave a device word; no machine key to derive key words
    keyed,       // established by a handshake under a machine key
    dropped,     // was established; an exchange failed or the key changed since
};

// Whether answers that no request waits for may still come.
enum class line_step {
    in_step,         // the next frame is the answer to the next request
    answer_owed,     // an earlier request's answer may come, none of a handshake
    handshake_owed,  // among the answers that may come, a handshake's
};

// Why an exchange failed.
enum class exchange_failure {
    line_failed,   // the link failed: closed, for its owner to open again
    nothing_sent,  // the write moved nothing: no answer is owed
    timed_out,     // no answer within the read time-out: it may still come
    bad_frame,     // a frame it cannot take: its own answer may still come
};

class protocol_session {
public:
    // A new session: nothing established, machine key zero.
    explicit protocol_session(std::unique_ptr<seal_dev_base> device);
    protocol_session(const protocol_session&) = delete;
    protocol_session& operator=(const protocol_session&) = delete;

    // The link; the session owns it (null only when constructed so). An
    // exchange may close it: other threads ask device_open().
    seal_dev_base* device() const { return device_.get(); }
    // There is a device and it is open, read under the exchange lock.
    bool device_open() const;

    // Written by the owner before the first command of a task; a changed
    // key drops an established session.
    void set_machine_key(std::uint32_t first, std::uint32_t second);
    // The device id of the machine this session is for (0: any). A
    // handshake answered with another id fails with seal error -1099 and
    // takes nothing from it, so no other machine gets the key words.
    void expect_device(std::uint32_t id);
    tea::session_key session_key() const;
    session_standing standing() const;
    line_step step() const;
    // Identified or keyed: the handshake gave a non-zero device word, and no
    // exchange has failed at link or frame level since.
    bool established() const;
    // Was established and is no longer (an exchange failed, or the key
    // changed).
    bool dropped() const;
    std::uint32_t device_id() const;
    std::uint16_t firmware_version() const;
    std::array<std::uint8_t, 3> model_code() const;
    int slot_count() const;

    // Command 0x61: stores the answer's fields and, while a machine key is
    // held, derives the key words from them.
    std::error_code hand_shake();
    // The session rule: system error 9 without an open device; a handshake
    // while no device word is held.
    std::error_code ensure_session();

    // One memory block (no session rule): at most max_answer_data bytes. An
    // answer carrying fewer data bytes than asked gives protocol code 3.
    std::error_code read_block(std::uint8_t* destination, int address, int count);
    // One memory block (no session rule): at most 234 bytes.
    std::error_code write_block(int address, unsigned count, const std::uint8_t* source);
    // The session rule, then blocks that never cross a 32-byte boundary of
    // the machine address.
    std::error_code read_memory(std::uint8_t* destination, int address, int count);

    // One command of the table: the session rule when its row asks for it,
    // then one exchange; `answer` keeps what came back, checked or not.
    std::error_code send_command(const machine_command& command, const std::uint8_t* payload,
                                 std::size_t size, response_buffer& answer);

    // The command set. Outputs are written only on success; an answer
    // shorter than the data its command reads gives protocol code 3.
    // `unlock` sends 0x55, else 0xAA; switch bytes are switch_open or
    // switch_close.
    std::error_code send_stock_lock(bool unlock);
    std::error_code switch_stock_lock(bool unlock);
    std::error_code read_status(std::uint8_t& status);
    std::error_code read_flags(std::uint8_t& flags);
    std::error_code read_word(std::uint16_t& value);
    // Six values, tag i of slot i + 1.
    std::error_code read_rfid(std::vector<std::uint64_t>& tags);
    // Sends only to the safe-board model; success without sending otherwise.
    std::error_code switch_safe_board(std::uint8_t action);
    // Slot 0 with angle 0 puts the held seal back.
    std::error_code select_seal(std::uint8_t slot, std::uint16_t angle);
    std::error_code set_press_time(std::uint16_t press_time);
    // Bit i stands for slot i + 1.
    std::error_code set_seal_locks(std::uint16_t mask);
    std::error_code switch_paper_door(std::uint8_t action);
    std::error_code stamp_with_ink(std::uint16_t x, std::uint16_t y, std::uint8_t last);
    std::error_code stamp_without_ink(std::uint16_t x, std::uint16_t y, std::uint8_t last);
    std::error_code switch_aux_output(std::uint8_t action);

private:
    // send_command with the least data a successful answer must carry.
    std::error_code send(const machine_command& command, const std::uint8_t* payload, std::size_t size,
                         response_buffer& answer, std::size_t answer_data);
    // Callers hold exchange_mutex_. One request and its answer.
    std::error_code exchange(const machine_command& command, const std::uint8_t* payload, std::size_t size,
                             response_buffer& answer, std::size_t answer_data);
    // Throws away what no request waits for, then builds and writes the
    // request.
    std::error_code write_request(const machine_command& command, const std::uint8_t* payload,
                                  std::size_t size);
    // The answer to the request just written; out of step, read past the
    // answers still owed.
    std::error_code read_answer(response_buffer& answer, std::size_t answer_data);
    std::error_code hand_shake_locked();
    std::error_code ensure_session_locked();
    bool established_locked() const;
    // A checked answer that is a handshake's: data enough for its fields,
    // and, from a machine this session has stood with, the same machine.
    bool is_handshake_answer(const response_buffer& answer) const;
    bool device_ready() const;
    // An exchange failed: the session dropped, the device closed when the
    // line failed, the line out of step when an answer may still come.
    void after_failure(exchange_failure reason);

    mutable std::mutex exchange_mutex_;
    session_standing standing_ = session_standing::fresh;
    line_step step_ = line_step::in_step;
    bool handshake_in_flight_ = false;  // the request last written was a handshake
    std::uint32_t machine_key_[2] = {0, 0};
    std::uint32_t expected_device_ = 0;
    tea::session_key session_key_;
    std::array<std::uint8_t, 8> device_word_{};
    std::uint32_t device_id_ = 0;
    std::uint16_t firmware_version_ = 0;
    std::array<std::uint8_t, 3> model_code_{};
    int slot_count_ = 0;
    const std::unique_ptr<seal_dev_base> device_;
};

}  // namespace kelo::dev
