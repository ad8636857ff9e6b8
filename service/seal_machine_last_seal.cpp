// The last-seal record's copy in machine memory at 2528 (and the backup
// area at 2656): written as the task's life asks, read for the start check
// and the local API.
#include <algorithm>
#include <array>
#include <cstring>

#include "app/error_category.h"
#include "app/logger.h"
#include "dev/protocol_session.h"
#include "service/last_seal_record.h"
#include "service/seal_machine.h"
#include "service/service_lock.h"
#include "service/text_codec.h"

namespace kelo {

namespace {

// 2528 is a multiple of 32, so write_memory sends the 64-byte area in two pieces that do not cross
// a boundary.
constexpr std::uint32_t last_seal_address = 2528;
// 128 bytes past the main copy. It is also 32-aligned and written only by
// save_last_seal_info_backup.
constexpr std::uint32_t last_seal_backup_address = 2656;

using machine_area = std::array<std::uint8_t, last_seal_area_size>;

// The text's bytes, zero-padded; a text of 64 bytes or more is cut and then
// has no terminating zero.
machine_area machine_copy(const std::string& text)
{
    machine_area area{};
    std::memcpy(area.data(), text.data(), std::min(text.size(), area.size()));
    return area;
}

// strnlen stops at `size`, so a full area with no zero becomes all of its bytes and the read never
// runs past the area.
std::string text_until_zero(const char* bytes, std::size_t size)
{
    return std::string(bytes, strnlen(bytes, size));
}

// Passes the code through unchanged, so callers see the failure of write_memory itself.
std::error_code logged_save(const std::error_code& ec)
{
    if (ec) get_logger()->error("save last seal info error:{}", ec.message());
    return ec;
}

}  // namespace

// Takes no lock and does not make the machine ready. Callers hold service_mutex or call
// save_last_seal_info_held.
std::error_code seal_machine::save_last_seal_info(const std::string& text)
{
    const machine_area area = machine_copy(text);
    return logged_save(write_memory(last_seal_address, area.data(), area.size()));
}

std::error_code seal_machine::save_last_seal_info_held(const std::string& text)
{
    const service_lock hold = guard_.hold();
    // When busy, nothing is written.
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    return save_last_seal_info(text);
}

std::error_code seal_machine::save_last_seal_info_backup(const std::string& text)
{
    const machine_area area = machine_copy(text);
    return logged_save(write_memory(last_seal_backup_address, area.data(), area.size()));
}

std::error_code seal_machine::read_last_seal_info_raw(std::string& out)
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    if (auto ec = ensure_device_ready()) return ec;
    machine_area area{};
    if (auto ec = with_session([&](dev::protocol_session& s) {
            return s.read_memory(area.data(), static_cast<int>(last_seal_address), static_cast<int>(area.size()));
        })) {
        get_logger()->error("read last seal info error:{}", ec.message());
        // The session's own code is only logged. On failure, `out` is left as it was.
        return seal_errc::read_last_seal_info_failed;
    }
    out = text_until_zero(reinterpret_cast<const char*>(area.data()), area.size());
    get_logger()->info("read last seal info :{}", out);
    return {};
}

std::string seal_machine::read_last_seal_info()
{
    std::string text;
    // A busy lock or a failed read both give an empty text, so the caller cannot tell them from an
    // empty record.
    if (read_last_seal_info_raw(text)) return {};
    return text;
}

}  // namespace kelo
