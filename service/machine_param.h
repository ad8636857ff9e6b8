#pragma once
// The machine's own parameter areas as the seal service mirrors them: the
// 2154-byte parameter block at machine address 4096 (conversion table, crop
// margins of the document camera, ten seal slot records) and the seal
// identity block at 3936. Every multi-byte value is little-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace kelo {

// Machine memory map.
constexpr std::uint32_t machine_id_area_address = 48;
constexpr std::size_t machine_id_area_size = 40;
constexpr std::uint32_t device_time_address = 272;
constexpr std::uint32_t seals_info_address = 3936;
constexpr std::size_t seals_info_size = 160;
constexpr std::uint32_t machine_param_address = 4096;
constexpr std::size_t machine_param_size = 2154;

// Layout of the parameter block.
constexpr std::size_t conv_table_offset = 72;
constexpr std::size_t conv_entry_size = 32;
constexpr int conv_entry_count = 40;
constexpr std::size_t crop_margin_offset = 1352;
constexpr std::size_t slot_records_offset = 1360;
constexpr std::size_t slot_record_size = 76;
constexpr int slot_record_count = 10;
constexpr std::size_t slot_records_size = slot_record_size * slot_record_count;

// One affine map of the conversion table: e[0..5] used, e[6], e[7] carried.
struct coord_conv_entry {
    std::array<float, 8> e{};
};

struct crop_margins {
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    std::uint16_t top = 0;
    std::uint16_t bottom = 0;
};

struct seal_slot_record {
    std::uint8_t enabled = 1;
    std::uint8_t slot_number = 1;
    std::uint8_t ink = 0;
    std::uint8_t shape_code = 0;
    std::uint8_t width = 40;   // millimetres
    std::uint8_t height = 40;  // millimetres
    std::uint16_t pressure = 1000;
    std::uint32_t rfid = 0;
    std::array<char, 48> name{};  // GB2312, zero-padded, no terminator when full
    std::array<char, 16> type{};  // GB2312, zero-padded, no terminator when full

    // The record a slot holds until the machine's block is read: "Kelo",
    // "测试定位章".
    static seal_slot_record defaults();
};

class machine_param_block {
public:
    // All zero: no margins, no conversion, empty slot records.
    machine_param_block() = default;
    // The service's start values: zero margins and table, ten default slots.
    static machine_param_block with_default_slots();

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return machine_param_size; }

    coord_conv_entry conv_entry(int index) const;
    void set_conv_entry(int index, const coord_conv_entry& entry);

    crop_margins margins() const;
    void set_margins(const crop_margins& m);

    // n from 1 to 10.
    seal_slot_record slot(int n) const;
    void set_slot(int n, const seal_slot_record& record);

private:
    std::array<std::uint8_t, machine_param_size> bytes_{};
};

class seals_info_block {
public:
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return seals_info_size; }

    // Slots 1 to 6.
    std::uint64_t first_id(int slot) const;
    std::uint64_t second_id(int slot) const;
    void set_ids(int slot, std::uint64_t first, std::uint64_t second);

private:
    std::array<std::uint8_t, seals_info_size> bytes_{};
};

// Machine steps of a stamp.
struct machine_position {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
};

// The conversion table entry of a slot and a stamp angle: the slot's entry
// in the row of the nearest quarter turn (rows in the order 0, 180, 90, 270
// degrees; a tie goes to the larger quarter). Not range-checked.
int conv_entry_index(int slot_count, int slot, int angle);

// Converts a position picked on the cropped photograph (whole pixels) and a
// stamp angle (degrees) into machine steps with the slot's entry of the
// table row of the nearest quarter turn. Refuses a slot outside 1 to
// slot_count or past the table (-17), and an entry or result that does not
// make a finite number within int (-1010). Results within int are cut to 16
// bits, as the machine takes them.
std::error_code convert_position(const machine_param_block& params, int slot_count, int slot, int x, int y,
                                 int angle, machine_position& out);

// Looks for `id` among the identifier pairs of the seal identity block: only
// slot `slot` when it is 1 to 6, else slots 1 to 6 in order (first
// identifier before second). On a match sets slot, kind (1 first, 2 second)
// and both identifiers of the pair (null outputs are skipped) and returns 0;
// returns -111 when no pair holds it.
int find_slot_by_id(const seals_info_block& ids, std::uint64_t id, int& slot, int& kind, std::uint64_t* first,
                    std::uint64_t* second);

}  // namespace kelo
