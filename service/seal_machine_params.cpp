// The machine's parameter areas as the seal machine reads and writes them:
// the parameter block at 4096, the seal identities at 3936, the time stamp
// at 272 after every parameter write, the pressures and the slot records.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "app/error_category.h"
#include "app/logger.h"
#include "dev/protocol_session.h"
#include "service/seal_machine.h"
#include "service/service_lock.h"
#include "service/text_codec.h"

namespace kelo {

namespace {

// Pieces written by write_memory never cross a 32-byte boundary: 10 bytes at address 4096 + 30 go
// as 2 bytes, then 8 bytes from the aligned address 4128.
constexpr std::uint32_t block_alignment = 32;
// get_seal_pressure_times reports exactly slots 1 to 6, whatever the machine's slot count.
constexpr int pressure_slots_shown = 6;

std::error_code invalid_argument()
{
    return {EINVAL, std::system_category()};
}

// A UTF-8 text into a fixed GB2312 field, zero-padded, cut at its size.
template <std::size_t N>
void put_text(std::array<char, N>& field, const std::string& utf8)
{
    // The field is zeroed before the copy, so a shorter text leaves zeros after it; a text of N
    // bytes or more fills the field with no zero after it.
    const std::string text = gb2312_from_utf8(utf8.c_str());
    field.fill(0);
    std::memcpy(field.data(), text.data(), std::min(text.size(), N));
}

std::uint8_t shape_code_of(int seal_shape)
{
    // Shapes 1 and 2 give code 0, shape 3 gives 2, and every other value, 0 included, gives 1.
    if (seal_shape == 1 || seal_shape == 2) return 0;
    if (seal_shape == 3) return 2;
    return 1;
}

}  // namespace

// All pieces go in one session; each piece runs to the next 32-byte boundary or to the end of the
// data. The first failing piece ends the loop and returns its error, and the pieces before it stay
// written. A count of 0 writes nothing.
std::error_code seal_machine::write_memory(std::uint32_t address, const std::uint8_t* data, std::size_t count)
{
    return with_session([&](dev::protocol_session& s) -> std::error_code {
        if (auto ec = s.ensure_session()) return ec;
        std::size_t done = 0;
        while (done < count) {
            const std::uint32_t at = address + static_cast<std::uint32_t>(done);
            const std::size_t piece = std::min<std::size_t>(block_alignment - at % block_alignment, count - done);
            if (auto ec = s.write_block(static_cast<int>(at), static_cast<unsigned>(piece), data + done)) return ec;
            done += piece;
        }
        return {};
    });
}

std::error_code seal_machine::read_machine_param_block()
{
    // Read into a copy, never into the block that others read meanwhile;
    // what the read gave takes its place, as a failed read leaves it.
    machine_param_block block = params_.copy();
    const std::error_code ec = with_session([&](dev::protocol_session& s) {
        return s.read_memory(block.data(), static_cast<int>(machine_param_address),
                             static_cast<int>(machine_param_block::size()));
    });
    // The copy replaces the kept block even when the read failed.
    params_.change([&](machine_param_block& kept) { kept = block; });
    return ec;
}

std::error_code seal_machine::write_machine_param_range(unsigned offset, int length)
{
    std::error_code ec;
    // Comparing length with size minus offset avoids overflowing offset plus length. With offset 4
    // below the size, a length of 4 passes and 5 gets EINVAL; an offset equal to the size with
    // length 0 passes and writes nothing.
    if (length < 0 || offset > machine_param_block::size()
        || static_cast<std::size_t>(length) > machine_param_block::size() - offset) {
        ec = invalid_argument();
    } else {
        // The copy is taken after the check, so the write sends whatever the block holds at that
        // moment, including changes other threads made.
        const machine_param_block block = params_.copy();
        ec = write_memory(machine_param_address + offset, block.data() + offset, static_cast<std::size_t>(length));
    }
    // The machine dates every change of its tables, a failed one too.
    sync_device_time();
    return ec;
}

std::error_code seal_machine::sync_device_time()
{
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::uint8_t bytes[8];
    // The seconds go low byte first, so a value of 0x0102 becomes 02 01 followed by six zero
    // bytes.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(now) >> (8 * i));
    return write_memory(device_time_address, bytes, sizeof bytes);
}

std::error_code seal_machine::read_seals_info(void* out)
{
    const std::error_code ec = with_session([&](dev::protocol_session& s) {
        return s.read_memory(seals_info_.data(), static_cast<int>(seals_info_address),
                             static_cast<int>(seals_info_block::size()));
    });
    // `out` is filled only after a successful read; a null `out` just refreshes seals_info_.
    if (!ec && out != nullptr) std::memcpy(out, seals_info_.data(), seals_info_block::size());
    return ec;
}

int seal_machine::find_slot_by_id(std::uint64_t id, int& slot, int& kind, std::uint64_t* first,
                                  std::uint64_t* second) const
{
    // The search runs on seals_info_ as the last read_seals_info left it, not on the machine's
    // current contents.
    return kelo::find_slot_by_id(seals_info_, id, slot, kind, first, second);
}

seal_slot_record seal_machine::slot_record(int slot)
{
    return params_.slot(slot);
}

std::error_code seal_machine::write_conv_entry(int index, const float c[6])
{
    params_.change([&](machine_param_block& block) {
        coord_conv_entry entry = block.conv_entry(index);
        for (int i = 0; i < 6; ++i) entry.e[i] = c[i];
        block.set_conv_entry(index, entry);
    });
    // Only this entry's bytes go to the machine: index 2 writes conv_entry_size bytes starting at
    // conv_table_offset + 2 * conv_entry_size.
    const unsigned offset = static_cast<unsigned>(conv_table_offset + conv_entry_size * index);
    return write_machine_param_range(offset, static_cast<int>(conv_entry_size));
}

std::vector<int> seal_machine::get_seal_pressure_times()
{
    // When the mutex is busy the values are read without it: the GUI thread
    // never waits for it, and the block has a lock of its own.
    const service_lock hold = guard_.hold();
    std::vector<int> values;
    // The pressures come from the cached block, not from the machine.
    for (int n = 1; n <= pressure_slots_shown; ++n) values.push_back(params_.slot(n).pressure);
    return values;
}

std::error_code seal_machine::save_seal_pressure_times(const std::vector<int>& values)
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    if (ensure_device_ready()) return seal_errc::seal_init_failed;
    // Pressures are set for at most the machine's slot count (a negative count counts as 0), the
    // number of values given and slot_record_count. With 6 slots and 8 values, only slots 1 to 6
    // are changed.
    const std::size_t count =
        std::min({static_cast<std::size_t>(std::max(link_.slot_count(), 0)), values.size(),
                  static_cast<std::size_t>(slot_record_count)});
    params_.change([&](machine_param_block& block) {
        for (std::size_t i = 0; i < count; ++i) {
            const int n = static_cast<int>(i) + 1;
            seal_slot_record record = block.slot(n);
            record.pressure = static_cast<std::uint16_t>(values[i]);
            block.set_slot(n, record);
        }
    });
    // The whole slot-record area is written, even when only some pressures changed, and the device
    // time follows.
    const std::error_code ec = write_machine_param_range(slot_records_offset, static_cast<int>(slot_records_size));
    if (ec) get_logger()->error("save_machine_param sealPressureTime error:{}", ec.message());
    return ec;
}

std::error_code seal_machine::write_seal_info(const std::vector<seal_info>& rows)
{
    params_.change([&](machine_param_block& block) {
        for (const seal_info& row : rows) {
            // Rows whose sealpos falls outside 1 to slot_record_count are skipped. When two rows
            // name the same slot, the later row wins.
            const int n = row.sealpos;
            if (n < 1 || n > slot_record_count) continue;
            seal_slot_record record = block.slot(n);
            record.enabled = row.allowseal ? 1 : 0;
            record.slot_number = static_cast<std::uint8_t>(n);
            record.ink = row.Ink != 0 ? 1 : 0;
            record.shape_code = shape_code_of(row.sealShape);
            record.width = static_cast<std::uint8_t>(row.width);
            record.height = static_cast<std::uint8_t>(row.height);
            record.pressure = static_cast<std::uint16_t>(row.press);
            put_text(record.name, row.sealName);
            put_text(record.type, row.sealType);
            block.set_slot(n, record);
        }
    });
    // As with the pressures, the whole slot-record area is written and then dated, whichever rows
    // changed.
    const std::error_code ec = write_machine_param_range(slot_records_offset, static_cast<int>(slot_records_size));
    if (ec) get_logger()->error("save_machine_param seal_info error:{}", ec.message());
    return ec;
}

}  // namespace kelo
