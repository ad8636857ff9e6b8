/*
 * Reads and writes typed fields directly in the raw byte arrays of the machine's parameter and
 * seal identity blocks, so the arrays can be exchanged with the machine unchanged. Every
 * multi-byte value goes through the little-endian load and store helpers, and floats travel as
 * their 32-bit patterns. Accessors given an index out of range change nothing and return a zero or
 * default value. convert_position combines one conversion entry with the crop margins to turn a
 * picked pixel into machine steps.
 */
#include "service/machine_param.h"

#include <cmath>
#include <cstring>

#include "app/error_category.h"

namespace kelo {
namespace {

// Builds the value lowest byte first, whatever the host byte order: bytes 0x34, 0x12 give 0x1234
// for a uint16_t.
template <class T>
T load(const std::uint8_t* p)
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return value;
}

template <class T>
void store(std::uint8_t* p, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Copies the bit pattern with memcpy, which the language allows where a pointer cast would not.
float load_float(const std::uint8_t* p)
{
    std::uint32_t bits = load<std::uint32_t>(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void store_float(std::uint8_t* p, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    store(p, bits);
}

// Slot 1 starts at byte 1360 and slot 10 at 2044; its 76 bytes end at 2120, inside the 2154-byte
// block.
std::size_t slot_offset(int n)
{
    return slot_records_offset + slot_record_size * static_cast<std::size_t>(n - 1);
}

bool slot_in_block(int n)
{
    return n >= 1 && n <= slot_record_count;
}

}  // namespace

seal_slot_record seal_slot_record::defaults()
{
    seal_slot_record r;
    const char name[] = "Kelo";
    const char type[] = "\xb2\xe2\xca\xd4\xb6\xa8\xce\xbb\xd5\xc2";  // 测试定位章
    // Copies the characters without the terminator; the rest of each array stays zero.
    std::memcpy(r.name.data(), name, sizeof name - 1);
    std::memcpy(r.type.data(), type, sizeof type - 1);
    return r;
}

machine_param_block machine_param_block::with_default_slots()
{
    machine_param_block block;
    // All ten records are identical, so each carries slot_number 1.
    for (int n = 1; n <= slot_record_count; ++n) block.set_slot(n, seal_slot_record::defaults());
    return block;
}

coord_conv_entry machine_param_block::conv_entry(int index) const
{
    coord_conv_entry entry;
    // An index outside 0 to 39 yields an all-zero entry. Entry i starts at 72 + 32 i, so entry 39
    // ends at byte 1352, where the margins begin.
    if (index < 0 || index >= conv_entry_count) return entry;
    const std::uint8_t* p = bytes_.data() + conv_table_offset + conv_entry_size * static_cast<std::size_t>(index);
    // All eight floats are read, including the two the conversion ignores, so a write back keeps
    // them.
    for (std::size_t k = 0; k < entry.e.size(); ++k) entry.e[k] = load_float(p + 4 * k);
    return entry;
}

void machine_param_block::set_conv_entry(int index, const coord_conv_entry& entry)
{
    if (index < 0 || index >= conv_entry_count) return;
    std::uint8_t* p = bytes_.data() + conv_table_offset + conv_entry_size * static_cast<std::size_t>(index);
    for (std::size_t k = 0; k < entry.e.size(); ++k) store_float(p + 4 * k, entry.e[k]);
}

crop_margins machine_param_block::margins() const
{
    const std::uint8_t* p = bytes_.data() + crop_margin_offset;
    return {load<std::uint16_t>(p), load<std::uint16_t>(p + 2), load<std::uint16_t>(p + 4),
            load<std::uint16_t>(p + 6)};
}

void machine_param_block::set_margins(const crop_margins& m)
{
    std::uint8_t* p = bytes_.data() + crop_margin_offset;
    store(p, m.left);
    store(p + 2, m.right);
    store(p + 4, m.top);
    store(p + 6, m.bottom);
}

seal_slot_record machine_param_block::slot(int n) const
{
    seal_slot_record r;
    // An out-of-range n gives a default-constructed record with empty names, not the defaults()
    // one.
    if (!slot_in_block(n)) return r;
    const std::uint8_t* p = bytes_.data() + slot_offset(n);
    r.enabled = p[0];
    r.slot_number = p[1];
    r.ink = p[2];
    r.shape_code = p[3];
    r.width = p[4];
    r.height = p[5];
    // Bytes 6-7 hold pressure, 8-11 rfid, 12-59 name and 60-75 type. Names are copied raw, so a
    // full one has no terminator.
    r.pressure = load<std::uint16_t>(p + 6);
    r.rfid = load<std::uint32_t>(p + 8);
    std::memcpy(r.name.data(), p + 12, r.name.size());
    std::memcpy(r.type.data(), p + 60, r.type.size());
    return r;
}

void machine_param_block::set_slot(int n, const seal_slot_record& r)
{
    if (!slot_in_block(n)) return;
    std::uint8_t* p = bytes_.data() + slot_offset(n);
    p[0] = r.enabled;
    p[1] = r.slot_number;
    p[2] = r.ink;
    p[3] = r.shape_code;
    p[4] = r.width;
    p[5] = r.height;
    store(p + 6, r.pressure);
    store(p + 8, r.rfid);
    std::memcpy(p + 12, r.name.data(), r.name.size());
    std::memcpy(p + 60, r.type.data(), r.type.size());
}

std::uint64_t seals_info_block::first_id(int slot) const
{
    // First identifiers occupy bytes 0 to 47 and second ones 48 to 95; a slot outside 1 to 6 reads
    // as 0.
    return slot >= 1 && slot <= 6 ? load<std::uint64_t>(bytes_.data() + 8 * (slot - 1)) : 0;
}

std::uint64_t seals_info_block::second_id(int slot) const
{
    return slot >= 1 && slot <= 6 ? load<std::uint64_t>(bytes_.data() + 48 + 8 * (slot - 1)) : 0;
}

void seals_info_block::set_ids(int slot, std::uint64_t first, std::uint64_t second)
{
    if (slot < 1 || slot > 6) return;
    store(bytes_.data() + 8 * (slot - 1), first);
    store(bytes_.data() + 48 + 8 * (slot - 1), second);
}

int conv_entry_index(int slot_count, int slot, int angle)
{
    static const int row_of_quarter[4] = {0, 2, 1, 3};
    // Normalises negative angles, so -45 becomes 315. Adding 180 rounds to the nearest quarter:
    // 315 gives 1440 / 360 = 4, which wraps to quarter 0.
    const int a = ((angle % 360) + 360) % 360;
    const int quarter = ((4 * a + 180) / 360) % 4;
    // Slot 3 of 10 at 90 degrees is quarter 1, row 2, index 2 + 20 = 22.
    return (slot - 1) + row_of_quarter[quarter] * slot_count;
}

std::error_code convert_position(const machine_param_block& params, int slot_count, int slot, int x, int y,
                                 int angle, machine_position& out)
{
    const long index = conv_entry_index(slot_count, slot, angle);
    // The slot count comes from the machine: never read past the table.
    if (slot < 1 || slot > slot_count || index < 0 || index >= conv_entry_count)
        return seal_errc::slot_range_error;

    const coord_conv_entry entry = params.conv_entry(static_cast<int>(index));
    const crop_margins m = params.margins();
    // With x 5 and a left margin of 2, t is 7; with e0 = 1, e1 = 0 and e4 = 10, mx becomes 17.
    const float t = static_cast<float>(x + m.left);
    const float u = static_cast<float>(y + m.top);
    const float& e0 = entry.e[0];
    const float& e1 = entry.e[1];
    const float& e2 = entry.e[2];
    const float& e3 = entry.e[3];
    const float& e4 = entry.e[4];
    const float& e5 = entry.e[5];
    // Single precision, in this order; the file is built without contraction
    // so that no fused multiply-add changes the rounding.
    const float mx = (e0 * t + e1 * u) + e4;
    const float my = (e2 * u + e3 * t) + e5;

    // A value outside int would make the cast undefined: refuse the position.
    auto fits_int = [](float v) { return std::isfinite(v) && v >= -2147483648.0f && v < 2147483648.0f; };
    if (!fits_int(mx) || !fits_int(my)) return seal_errc::seal_pos_invalid;

    // Truncates toward zero and keeps the low 16 bits: 70000.7 becomes 4464, and -1 becomes 65535.
    out.x = static_cast<std::uint16_t>(static_cast<int>(mx));
    out.y = static_cast<std::uint16_t>(static_cast<int>(my));
    return {};
}

int find_slot_by_id(const seals_info_block& ids, std::uint64_t id, int& slot, int& kind, std::uint64_t* first,
                    std::uint64_t* second)
{
    auto match = [&](int n) {
        const std::uint64_t a = ids.first_id(n);
        const std::uint64_t b = ids.second_id(n);
        // When id equals both identifiers, kind is 1.
        if (id != a && id != b) return false;
        kind = id == a ? 1 : 2;
        if (first) *first = a;
        if (second) *second = b;
        return true;
    };
    // Only the given slot is checked; a miss returns -111 without searching the others.
    if (slot >= 1 && slot <= 6) return match(slot) ? 0 : -111;
    for (int n = 1; n <= 6; ++n) {
        if (match(n)) {
            // slot is written only here; on -111, slot, kind and the outputs keep their values.
            slot = n;
            return 0;
        }
    }
    return -111;
}

}  // namespace kelo
