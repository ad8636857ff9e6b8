/*
 * Unit tests pin down the model code's behaviour. convert_position picks one of 40
 * coordinate-conversion entries by slot and angle and maps picked pixels to 16-bit machine steps.
 * machine_param_block stores slots, margins and entries at fixed byte offsets, and
 * seals_info_block finds slots by id. The GB2312 and hex codecs and the task record defaults are
 * checked too. Conversion tests build a fresh block with table_for for each case, call
 * convert_position and compare both step values.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/error_category.h"
#include "service/machine_param.h"
#include "service/task_record.h"
#include "service/text_codec.h"

namespace {

using kelo::coord_conv_entry;
using kelo::machine_param_block;
using kelo::machine_position;

// One conversion run: slot_count, slot, pixel x/y and angle are the inputs, left/top the crop
// margins, and mx/my the expected machine steps after truncation to 16 bits.
struct conversion_case {
    const char* name;
    int slot_count;
    int slot;
    int x, y, angle;
    int entry;  // the entry that must be used
    coord_conv_entry values;
    int left, top;
    std::uint16_t mx, my;
};

// Fills every entry with a map that names the entry (X = entry index), so a
// wrong row or slot shows in the result, then puts the case's entry in place.
machine_param_block table_for(const conversion_case& c)
{
    machine_param_block p = machine_param_block::with_default_slots();
    for (int i = 0; i < kelo::conv_entry_count; ++i) {
        coord_conv_entry marker;
        marker.e = {0, 0, 0, 0, static_cast<float>(1000 + i), 0, 0, 0};
        p.set_conv_entry(i, marker);
    }
    p.set_conv_entry(c.entry, c.values);
    kelo::crop_margins m;
    m.left = static_cast<std::uint16_t>(c.left);
    m.top = static_cast<std::uint16_t>(c.top);
    p.set_margins(m);
    return p;
}

TEST(PositionConversion, PickedPixelsToMachineSteps)
{
    const coord_conv_entry example{{1.5f, 0.25f, 2.f, -0.5f, 100.f, 200.f, 0, 0}};
    const coord_conv_entry identity{{1.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0, 0}};
    // Entry index is row*slot_count + slot-1, with row 0 for 0°, 1 for 180°, 2 for 90° and 3 for
    // 270°; slot 2 at 100° gives 2*6+1 = 13. In the worked example, margins are added first (1100,
    // 650): 1.5*1100 + 0.25*650 + 100 = 1912.5 → 1912, and -0.5*1100 + 2*650 + 200 = 950.
    const conversion_case cases[] = {
        {"worked example at 100 degrees", 6, 2, 1000, 600, 100, 13, example, 100, 50, 1912, 950},
        {"origin plus margins", 6, 1, 0, 0, 0, 0, identity, 100, 50, 100, 50},
        {"-10 converts like 350 (row 0)", 6, 1, 7, 9, -10, 0, identity, 0, 0, 7, 9},
        {"44 uses row 0", 6, 1, 7, 9, 44, 0, identity, 0, 0, 7, 9},
        {"45 uses the 90-degree row", 6, 1, 7, 9, 45, 12, identity, 0, 0, 7, 9},
        {"315 uses row 0", 6, 1, 7, 9, 315, 0, identity, 0, 0, 7, 9},
        {"180 uses the second row", 6, 3, 7, 9, 180, 8, identity, 0, 0, 7, 9},
        {"225 uses the 270-degree row", 6, 1, 7, 9, 225, 18, identity, 0, 0, 7, 9},
        {"slot 6 at 270", 6, 6, 7, 9, 270, 23, identity, 0, 0, 7, 9},
        {"ten slots, slot 10 at 270", 10, 10, 7, 9, 270, 39, identity, 0, 0, 7, 9},
        {"720 wraps", 6, 1, 7, 9, 720, 0, identity, 0, 0, 7, 9},
        {"X 70000 is cut to 16 bits", 6, 1, 0, 0, 0, 0, {{0, 0, 0, 0, 70000.f, 0, 0, 0}}, 0, 0, 70000 & 0xFFFF, 0},
        {"X -1 is cut to 16 bits", 6, 1, 0, 0, 0, 0, {{0, 0, 0, 0, -1.f, 0, 0, 0}}, 0, 0, 0xFFFF, 0},
        {"truncation toward zero", 6, 1, 0, 0, 0, 0, {{0, 0, 0, 0, -2.75f, 3.99f, 0, 0}}, 0, 0, 0xFFFE, 3},
        // Single precision in the fixed order: 0.1f * 3 + 0.2f * 3 is not 0.9 in float.
        {"single precision order", 6, 1, 30000, 30000, 0, 0, {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0, 0}}, 0, 0,
         static_cast<std::uint16_t>(static_cast<int>((0.1f * 30000.f + 0.2f * 30000.f) + 0.5f)),
         static_cast<std::uint16_t>(static_cast<int>((0.3f * 30000.f + 0.4f * 30000.f) + 0.6f))},
    };
    for (const auto& c : cases) {
        machine_position out;
        // table_for builds a fresh block for each case, so no case sees another's entry.
        auto ec = kelo::convert_position(table_for(c), c.slot_count, c.slot, c.x, c.y, c.angle, out);
        ASSERT_FALSE(ec) << c.name << ": " << ec.message();
        EXPECT_EQ(out.x, c.mx) << c.name;
        EXPECT_EQ(out.y, c.my) << c.name;
    }
}

TEST(PositionConversion, RefusesWhatCannotBeConverted)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Slot 12 of 12 at 270° would need entry 3*12+11 = 47, past the last entry 39, so it is
    // refused like a slot outside 1..slot_count.
    struct refusal {
        const char* name;
        int slot_count, slot, angle;
        coord_conv_entry entry0;
        int expected;
    } cases[] = {
        {"non-finite entry", 6, 1, 0, {{inf, 0, 0, 0, 0, 0, 0, 0}}, -1010},
        {"NaN entry", 6, 1, 0, {{0, 0, 0, 0, nan, 0, 0, 0}}, -1010},
        {"result beyond int", 6, 1, 0, {{0, 0, 0, 0, 3e9f, 0, 0, 0}}, -1010},
        {"slot 0", 6, 0, 0, {}, -17},
        {"slot above the count", 6, 7, 0, {}, -17},
        // A machine reporting twelve slots would index past the 40 entries.
        {"slot count past the table", 12, 12, 270, {}, -17},
    };
    for (const auto& c : cases) {
        // A default-constructed block with only entry 0 set; slot 1 at angle 0 reads exactly that
        // entry.
        machine_param_block p;
        p.set_conv_entry(0, c.entry0);
        // Preset values show that a refused conversion leaves the output untouched.
        machine_position out{0x1234, 0x5678};
        auto ec = kelo::convert_position(p, c.slot_count, c.slot, 0, 0, c.angle, out);
        // -1010 covers non-finite entries and results beyond int; -17 covers bad slots.
        EXPECT_EQ(ec, kelo::seal_error(c.expected)) << c.name;
        EXPECT_EQ(out.x, 0x1234) << c.name;
    }
}

TEST(MachineParamBlock, LayoutRoundTripsByteForByte)
{
    machine_param_block p = machine_param_block::with_default_slots();
    // Slot defaults at their offsets.
    const std::uint8_t* s3 = p.data() + 1360 + 76 * 2;
    // Slot n's 76-byte record starts at 1360 + 76*(n-1); multi-byte fields are little-endian, with
    // a 16-bit value at 6, the name from 12 and a 10-byte type from 60.
    EXPECT_EQ(s3[0], 1);
    EXPECT_EQ(s3[4], 40);
    EXPECT_EQ(s3[6] | s3[7] << 8, 1000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s3 + 12)), "Kelo");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s3 + 60), 10), "\xb2\xe2\xca\xd4\xb6\xa8\xce\xbb\xd5\xc2");

    kelo::seal_slot_record r = p.slot(10);
    r.pressure = 0xBEEF;
    r.rfid = 0x01020304;
    r.name.fill('N');  // a full 48-byte name has no terminator
    p.set_slot(10, r);
    const std::uint8_t* s10 = p.data() + 1360 + 76 * 9;
    // Pressure sits at bytes 6–7 and rfid at 8–11, lowest byte first.
    EXPECT_EQ(s10[6], 0xEF);
    EXPECT_EQ(s10[8], 0x04);
    EXPECT_EQ(s10[11], 0x01);
    // A 48-byte name fills bytes 12..59 exactly, so it ends just before the type field.
    EXPECT_EQ(s10[59], 'N');
    EXPECT_EQ(s10[60], 0xb2);  // type untouched
    // Ten records end at 1360 + 760 = 2120, so writing slot 10 must not touch this byte.
    EXPECT_EQ(p.data()[2120], 0);  // past the records

    kelo::crop_margins m{1, 2, 3, 4};
    p.set_margins(m);
    // Margins are four 16-bit fields at 1352..1359, directly before the slot records.
    EXPECT_EQ(p.data()[1352], 1);
    EXPECT_EQ(p.data()[1354], 2);
    EXPECT_EQ(p.data()[1356], 3);
    EXPECT_EQ(p.data()[1358], 4);

    coord_conv_entry e{{1.5f, 0, 0, 0, 0, 0, 0, -2.f}};
    p.set_conv_entry(39, e);
    const std::uint8_t* e39 = p.data() + 72 + 32 * 39;
    // Entries start at 72 with 32 bytes (eight floats) each, stored little-endian, so the float's
    // top byte is at offset 3.
    EXPECT_EQ(e39[3], 0x3F);  // 1.5f = 0x3FC00000
    EXPECT_EQ(e39[2], 0xC0);
    EXPECT_EQ(p.conv_entry(39).e[7], -2.f);
    // Entry 39 ends at 72 + 32*40 = 1352, so its last byte is the one just before the margins.
    EXPECT_EQ(p.data()[1352 - 1], e39[31]);
}

TEST(SealIdentities, FindSlotById)
{
    kelo::seals_info_block ids;
    // First ids take 8 bytes per slot from byte 0 and second ids from byte 48; slot 5 starts at
    // 8*4.
    for (int n = 1; n <= 6; ++n) ids.set_ids(n, 100 + n, 200 + n);
    EXPECT_EQ(ids.data()[8 * 4], 105);
    EXPECT_EQ(ids.data()[48 + 8 * 4], 205);

    // A slot of 1..6 limits the search to that slot, while -1 or 7 searches all. Success writes
    // slot, kind (1 first id, 2 second) and both ids; -111 leaves every output as it was.
    struct lookup {
        const char* name;
        std::uint64_t id;
        int slot_in;
        int result, slot_out, kind;
        std::uint64_t first, second;
    } cases[] = {
        {"first id in its slot", 103, 3, 0, 3, 1, 103, 203},
        {"second id in its slot", 203, 3, 0, 3, 2, 103, 203},
        {"id of another slot with a slot given", 105, 3, -111, 3, -7, 0, 0},
        {"search all with slot -1", 205, -1, 0, 5, 2, 105, 205},
        {"search all with slot 7", 101, 7, 0, 1, 1, 101, 201},
        {"unknown id", 999, -1, -111, -1, -7, 0, 0},
    };
    for (const auto& c : cases) {
        // kind starts at -7 so an untouched output is visible.
        int slot = c.slot_in, kind = -7;
        std::uint64_t first = 0, second = 0;
        EXPECT_EQ(kelo::find_slot_by_id(ids, c.id, slot, kind, &first, &second), c.result) << c.name;
        EXPECT_EQ(slot, c.slot_out) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(first, c.first) << c.name;
        EXPECT_EQ(second, c.second) << c.name;
    }
    int slot = -1, kind = 0;
    // Null id pointers are accepted and only slot and kind are written.
    EXPECT_EQ(kelo::find_slot_by_id(ids, 102, slot, kind, nullptr, nullptr), 0);
    EXPECT_EQ(slot, 2);
}

TEST(TextCodec, Gb2312AndUtf8)
{
    EXPECT_EQ(kelo::gb2312_from_utf8("测试定位章"), "\xb2\xe2\xca\xd4\xb6\xa8\xce\xbb\xd5\xc2");
    EXPECT_EQ(kelo::utf8_from_gb2312("\xca\xa7\xb0\xdc"), "失败");
    EXPECT_EQ(kelo::gb2312_from_utf8("abc"), "abc");
    // Stops at the first character GB2312 lacks, keeping what came before.
    EXPECT_EQ(kelo::gb2312_from_utf8("ab\xf0\x9f\x98\x80" "cd"), "ab");
    // Capped at 1024 bytes.
    std::string long_text;
    for (int i = 0; i < 600; ++i) long_text += "章";
    // 600 two-byte characters make 1200 bytes, cut to 1024.
    EXPECT_EQ(kelo::gb2312_from_utf8(long_text.c_str()).size(), 1024u);
}

TEST(TextCodec, ParseHex)
{
    // parse_hex reads eight characters as four byte pairs, lowest byte first, so "78563412"
    // becomes 0x12345678.
    struct hex_case {
        const char* text;
        std::size_t length;
        std::uint32_t value;
    } cases[] = {
        {"78563412", 8, 0x12345678},
        {"aBcDeF01", 8, 0x01EFCDAB},
        {"zz563412", 8, 0x12345600},  // non-hex counts as 0
        {"7856", 4, 0x00005678},      // short text reads zeros past the end
    };
    for (const auto& c : cases) {
        const char* cursor = c.text;
        std::uint32_t out = 0;
        std::uint32_t* next = kelo::parse_hex(cursor, c.text + c.length, &out);
        EXPECT_EQ(out, c.value) << c.text;
        // The cursor always moves by eight, even when the text ends after four, and the return
        // value points just past out.
        EXPECT_EQ(cursor, c.text + 8) << c.text;
        EXPECT_EQ(next, &out + 1);
    }
}

TEST(TaskRecord, Defaults)
{
    // A new task record starts on slot 1 and kind 1 with device_state 1, asks for validity and has
    // no process started.
    kelo::task_record t;
    EXPECT_EQ(t.current_slot, 1);
    EXPECT_EQ(t.current_seal_kind, 1);
    EXPECT_EQ(t.device_state, 1);
    EXPECT_TRUE(t.ask_validity);
    EXPECT_EQ(t.process_started, 0);
    kelo::seal_event e;
    EXPECT_EQ(e.kind, 0);
    EXPECT_EQ(e.busy, 0);
}

}  // namespace
