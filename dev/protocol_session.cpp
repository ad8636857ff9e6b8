#include "dev/protocol_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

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

}  // namespace

protocol_session::protocol_session(std::unique_ptr<seal_dev_base> device) : device_(std::move(device)) {}

void protocol_session::set_machine_key(std::uint32_t first, std::uint32_t second)
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    machine_key_[0] = first;
    machine_key_[1] = second;
}

tea::session_key protocol_session::session_key() const
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return session_key_;
}

bool protocol_session::established() const
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return std::any_of(device_word_.begin(), device_word_.end(), [](std::uint8_t b) { return b != 0; });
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
                                           std::size_t size, response_buffer& answer)
{
    answer.clear();
    if (size > max_request_payload) return invalid_argument();
    if (!device_) return bad_descriptor();

    request_frame request;
    request.build(command.frame_class, command.type, payload, size);
    if (command.frame_class != 0) scramble_header(session_key_, request.bytes.data());
    request.set_check_bytes();

    std::error_code ec = device_->discard_input(answer_owed_);
    answer_owed_ = false;
    if (ec) {
        lose_step(ec, true);
        return ec;
    }
    answer.count = device_->write_read(request.bytes.data(), request.size, answer.bytes.data(),
                                       answer.bytes.size(), ec);
    if (ec) {
        // A time-out may be a slow machine whose answer is still to come.
        lose_step(ec, ec != misc_errc::end_of_file);
        return ec;
    }
    ec = answer.check();
    if (is_frame_fault(ec)) lose_step(ec, false);
    return ec;
}

void protocol_session::lose_step(const std::error_code& ec, bool line_failed)
{
    device_word_.fill(0);
    if (line_failed) {
        // The cable may be out or the board reset: the owner opens it again.
        if (device_->is_open()) device_->close();
    } else {
        answer_owed_ = ec == misc_errc::end_of_file;
    }
}

std::error_code protocol_session::send_command(const machine_command& command, const std::uint8_t* payload,
                                               std::size_t size, response_buffer& answer)
{
    if (command.session_rule) {
        if (auto ec = ensure_session()) return ec;
    }
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return exchange(command, payload, size, answer);
}

std::error_code protocol_session::hand_shake()
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    return hand_shake_locked();
}

std::error_code protocol_session::hand_shake_locked()
{
    response_buffer answer;
    if (auto ec = exchange(commands::hand_shake, nullptr, 0, answer)) return ec;
    const std::uint8_t* b = answer.bytes.data();
    std::copy(b + hs_device_word, b + hs_device_word + device_word_.size(), device_word_.begin());
    device_id_ = load_le32(b + hs_device_id);
    firmware_version_ = load_le16(b + hs_firmware);
    std::copy(b + hs_model, b + hs_model + model_code_.size(), model_code_.begin());
    slot_count_ = b[hs_slot_count];
    return {};
}

std::error_code protocol_session::ensure_session()
{
    std::lock_guard<std::mutex> lock(exchange_mutex_);
    if (!device_ready()) return bad_descriptor();
    if (std::any_of(device_word_.begin(), device_word_.end(), [](std::uint8_t b) { return b != 0; })) return {};
    if (auto ec = hand_shake_locked()) return ec;
    if (machine_key_[0] != 0 || machine_key_[1] != 0) {
        session_key_ = tea::derive_session_key(load_le32(&device_word_[0]), load_le32(&device_word_[4]),
                                               firmware_version_, machine_key_[0], machine_key_[1]);
    }
    return {};
}

std::error_code protocol_session::read_block(std::uint8_t* destination, int address, int count)
{
    if (count < 0 || static_cast<std::size_t>(count) > max_answer_data) return invalid_argument();
    std::uint8_t payload[commands::read_block.payload_size];
    store_le32(payload, static_cast<std::uint32_t>(address));
    payload[4] = static_cast<std::uint8_t>(count);
    response_buffer answer;
    if (auto ec = send_command(commands::read_block, payload, sizeof payload, answer)) return ec;
    // A short answer must not reach the caller as zeros: a later write of the
    // whole area would put them over the machine's tables.
    if (answer.data_size() < static_cast<std::size_t>(count)) return protocol_errc::package_size_error;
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
