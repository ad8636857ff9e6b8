#include "dev/protocol_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "app/error_category.h"

namespace kelo::dev {
namespace {

constexpr int block_alignment = 32;
constexpr unsigned max_write_block = max_request_payload - commands::write_block.payload_size;

std::error_code bad_descriptor()
{
    return {EBADF, std::system_category()};
}

std::error_code invalid_argument()
{
    return {EINVAL, std::system_category()};
}

// Offsets in the handshake answer.
constexpr std::size_t hs_device_word = 7;
constexpr std::size_t hs_device_id = 15;
constexpr std::size_t hs_firmware = 19;
constexpr std::size_t hs_model = 25;
constexpr std::size_t hs_slot_count = 28;

// A rejected answer frame (start byte, size, end byte, check bytes), as
// against a device status word, with which the machine answered in step.
bool is_frame_fault(const std::error_code& ec)
{
    return ec.category() == protocol_error_category() && ec.value() >= 1 && ec.value() <= 5;
}

// The calling thread's answer_wait_limit; 0: none.
thread_local int answer_limit_ms = 0;

// A bound on the frames a handshake reads past while the line is out of
// step (late answers, or the pieces of broken ones on the serial line): it
// stops only a line that never falls quiet.
constexpr int max_stray_frames = 256;

}  // namespace

answer_wait_limit::answer_wait_limit(int ms) : outer(answer_limit_ms)
{
    answer_limit_ms = ms;
}

answer_wait_limit::~answer_wait_limit()
{
    answer_limit_ms = outer;
}

bool machine_refused(const std::error_code& ec)
{
    return ec.category() == protocol_error_category() && !is_frame_fault(ec);
}

protocol_session::protocol_session(std::unique_ptr<seal_dev_base> device) : device_(std::move(device)) {}

void protocol_session::set_machine_key(std::uint32_t first, std::uint32_t second)
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    if (machine_key_[0] == first && machine_key_[1] == second) return;
    machine_key_[0] = first;
    machine_key_[1] = second;
    // Established under another key (by a handshake that derived nothing,
    // say): the next command with the session rule starts it again and
    // derives the key words of this one.
    if (established_locked()) standing_ = session_standing::dropped;
}

void protocol_session::expect_device(std::uint32_t id)
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    expected_device_ = id;
}

tea::session_key protocol_session::session_key() const
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return session_key_;
}

session_standing protocol_session::standing() const
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return standing_;
}

line_step protocol_session::step() const
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return step_;
}

bool protocol_session::established() const
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return established_locked();
}

bool protocol_session::dropped() const
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return standing_ == session_standing::dropped;
}

bool protocol_session::established_locked() const
{
    return standing_ == session_standing::identified || standing_ == session_standing::keyed;
}

std::uint32_t protocol_session::device_id() const
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return device_id_;
}

std::uint16_t protocol_session::firmware_version() const
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return firmware_version_;
}

std::array<std::uint8_t, 3> protocol_session::model_code() const
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return model_code_;
}

int protocol_session::slot_count() const
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return slot_count_;
}

bool protocol_session::device_open() const
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return device_ready();
}

bool protocol_session::device_ready() const
{
    return device_ && device_->is_open();
}

std::error_code protocol_session::exchange(const machine_command& command, const std::uint8_t* payload,
                                           std::size_t size, response_buffer& answer, std::size_t answer_data)
{
    answer.clear();
    // Under the exchange lock: no read of another thread's is under way.
    if (device_) device_->limit_answer_wait(answer_limit_ms);
    if (auto ec = write_request(command, payload, size)) return ec;
    return read_answer(answer, answer_data);
}

std::error_code protocol_session::write_request(const machine_command& command, const std::uint8_t* payload,
                                                std::size_t size)
{
    if (size > max_request_payload) return invalid_argument();
    if (!device_) return bad_descriptor();

    request_frame request;
    request.build(command.frame_class, command.type, payload, size);
    if (command.frame_class != 0) scramble_header(session_key_, request.bytes.data());
    request.set_check_bytes();

    // While a handshake's answer is owed its handshake must see it, to tell
    // its own answer from it without waiting for a second one: thrown away
    // here, the handshake would wait a whole read time-out for an answer
    // that already came.
    std::error_code ec;
    if (step_ != line_step::handshake_owed) ec = device_->discard_input();
    if (ec) {
        after_failure(exchange_failure::line_failed);
        return ec;
    }
    handshake_in_flight_ = command.type == commands::hand_shake.type;
    device_->write(request.bytes.data(), request.size, ec);
    // End of file: nothing went out, so no answer is to come.
    if (ec) after_failure(ec == misc_errc::end_of_file ? exchange_failure::nothing_sent : exchange_failure::line_failed);
    return ec;
}

std::error_code protocol_session::read_answer(response_buffer& answer, std::size_t answer_data)
{
    // Out of step only the handshake is sent (send_command sees to it), and
    // the answers still owed come ahead of its own: it reads past every
    // frame that is not a handshake answer, however many, and past the
    // first handshake answer too while an earlier handshake's is owed
    // (taking that one only when its own does not follow).
    const bool resync = step_ != line_step::in_step;
    bool skip_handshake = step_ == line_step::handshake_owed;
    std::optional<response_buffer> kept;
    const auto take_kept = [&] {
        answer = *kept;
        step_ = line_step::in_step;
        return std::error_code();
    };
    std::error_code ec;
    for (int frames = 0;; ++frames) {
        answer.count = device_->read(answer.bytes.data(), answer.bytes.size(), ec);
        if (ec && kept && ec == misc_errc::end_of_file) return take_kept();
        if (ec) {
            // A time-out may be a slow machine whose answer is still to come.
            after_failure(ec == misc_errc::end_of_file ? exchange_failure::timed_out : exchange_failure::line_failed);
            return ec;
        }
        ec = answer.check();
        // A frame without the data of its command is another request's, or
        // broken: its check bytes must not pass for a value.
        if (!ec && answer.data_size() < answer_data) ec = protocol_errc::package_size_error;
        if (resync && (is_frame_fault(ec) || (!ec && !is_handshake_answer(answer)))) {
            if (frames < max_stray_frames) continue;
            // Still never taken for the handshake's answer.
            if (kept) return take_kept();
            after_failure(exchange_failure::bad_frame);
            return is_frame_fault(ec) ? ec : protocol_errc::package_size_error;
        }
        if (resync && !ec && skip_handshake) {
            kept = answer;
            skip_handshake = false;
            continue;
        }
        if (is_frame_fault(ec)) {
            after_failure(exchange_failure::bad_frame);
            return ec;
        }
        // A device status ends the resync with the step short of in step:
        // the handshake that follows reads past what is still owed.
        if (resync) step_ = ec ? line_step::answer_owed : line_step::in_step;
        return ec;
    }
}

bool protocol_session::is_handshake_answer(const response_buffer& answer) const
{
    // A longer answer (a newer firmware's) is read by its first bytes.
    if (answer.data_size() < commands::hand_shake.answer_data) return false;
    // A machine this session knows answers with what it said of itself
    // before; a restarted one with another device word.
    if (standing_ == session_standing::fresh) return true;
    const std::uint8_t* b = answer.bytes.data();
    return load_le32(b + hs_device_id) == device_id_ && load_le16(b + hs_firmware) == firmware_version_ &&
           std::equal(model_code_.begin(), model_code_.end(), b + hs_model) && b[hs_slot_count] == slot_count_;
}

void protocol_session::after_failure(exchange_failure reason)
{
    if (established_locked()) standing_ = session_standing::dropped;
    switch (reason) {
    case exchange_failure::line_failed:
        // The cable may be out or the board reset: the owner opens it again.
        if (device_->is_open()) device_->close();
        break;
    case exchange_failure::nothing_sent:
        break;
    case exchange_failure::timed_out:
    case exchange_failure::bad_frame:
        step_ = step_ == line_step::handshake_owed || handshake_in_flight_ ? line_step::handshake_owed
                                                                            : line_step::answer_owed;
        break;
    }
}

std::error_code protocol_session::send_command(const machine_command& command, const std::uint8_t* payload,
                                               std::size_t size, response_buffer& answer)
{
    return send(command, payload, size, answer, command.answer_data);
}

std::error_code protocol_session::send(const machine_command& command, const std::uint8_t* payload,
                                       std::size_t size, response_buffer& answer, std::size_t answer_data)
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    // Out of step, even a command without the session rule waits for a
    // handshake: its answer could otherwise be an earlier request's.
    if (command.session_rule || step_ != line_step::in_step) {
        if (auto ec = ensure_session_locked()) return ec;
    }
    return exchange(command, payload, size, answer, answer_data);
}

std::error_code protocol_session::hand_shake()
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return hand_shake_locked();
}

std::error_code protocol_session::hand_shake_locked()
{
    response_buffer answer;
    if (auto ec = exchange(commands::hand_shake, nullptr, 0, answer, commands::hand_shake.answer_data)) return ec;
    const std::uint8_t* b = answer.bytes.data();
    // Another machine answered in step: the line is fine, the session
    // stands as it stood.
    if (expected_device_ != 0 && load_le32(b + hs_device_id) != expected_device_) return seal_errc::seal_no_found;
    std::copy(b + hs_device_word, b + hs_device_word + device_word_.size(), device_word_.begin());
    device_id_ = load_le32(b + hs_device_id);
    firmware_version_ = load_le16(b + hs_firmware);
    std::copy(b + hs_model, b + hs_model + model_code_.size(), model_code_.begin());
    slot_count_ = b[hs_slot_count];
    const bool has_device_word =
        std::any_of(device_word_.begin(), device_word_.end(), [](std::uint8_t v) { return v != 0; });
    if (!has_device_word) {
        if (standing_ != session_standing::fresh) standing_ = session_standing::dropped;
        return {};
    }
    standing_ = session_standing::identified;
    // A session holding a task's key never speaks under the zero words, nor
    // under words of an earlier device word: every handshake derives them.
    if (machine_key_[0] != 0 || machine_key_[1] != 0) {
        session_key_ = tea::derive_session_key(load_le32(&device_word_[0]), load_le32(&device_word_[4]),
                                               firmware_version_, machine_key_[0], machine_key_[1]);
        standing_ = session_standing::keyed;
    }
    return {};
}

std::error_code protocol_session::ensure_session()
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return ensure_session_locked();
}

std::error_code protocol_session::ensure_session_locked()
{
    if (!device_ready()) return bad_descriptor();
    if (established_locked()) return {};
    return hand_shake_locked();
}

std::error_code protocol_session::read_block(std::uint8_t* destination, int address, int count)
{
    if (count < 0 || static_cast<std::size_t>(count) > max_answer_data) return invalid_argument();
    std::uint8_t payload[commands::read_block.payload_size];
    store_le32(payload, static_cast<std::uint32_t>(address));
    payload[4] = static_cast<std::uint8_t>(count);
    response_buffer answer;
    // A short answer must not reach the caller as zeros: a later write of the
    // whole area would put them over the machine's tables.
    if (auto ec = send(commands::read_block, payload, sizeof payload, answer, static_cast<std::size_t>(count)))
        return ec;
    std::memcpy(destination, answer.data(), static_cast<std::size_t>(count));
    return {};
}

std::error_code protocol_session::write_block(int address, unsigned count, const std::uint8_t* source)
{
    if (count > max_write_block) return invalid_argument();
    std::uint8_t payload[max_request_payload];
    store_le32(payload, static_cast<std::uint32_t>(address));
    payload[4] = static_cast<std::uint8_t>(count);
    if (count != 0) std::memcpy(payload + commands::write_block.payload_size, source, count);
    response_buffer answer;
    return send_command(commands::write_block, payload, commands::write_block.payload_size + count, answer);
}

std::error_code protocol_session::read_memory(std::uint8_t* destination, int address, int count)
{
    if (address < 0 || count < 0) return invalid_argument();
    if (auto ec = ensure_session()) return ec;
    int done = 0;
    while (done < count) {
        const int at = address + done;
        const int piece = std::min(block_alignment - at % block_alignment, count - done);
        if (auto ec = read_block(destination + done, at, piece)) return ec;
        done += piece;
    }
    return {};
}

}  // namespace kelo::dev
