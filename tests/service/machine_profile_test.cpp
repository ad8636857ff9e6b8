// The machine profile as read from a real "vqx.ini": the values it sets, the
// defaults for what is missing, and what an unusable value gives.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "service/machine_profile.h"
#include "support/log_capture.h"
#include "temp_dir.h"

namespace {

using words = std::array<std::uint32_t, 4>;

// The key words every case without a usable KeyCipher expects.
const words built_in = {0x9E3779B9, 0x7F4A7C15, 0xF39CC060, 0x5CEDC834};

struct profile_case {
    const char* name;
    const char* ini;  // nullptr: no file at all
    bool use_safe_board;
    bool use_stock;
    // 32 hex digits read in order, eight per word: "00112233445566778899aabbccddeeff" gives
    // 0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF.
    words key_cipher;
    // Set when KeyCipher is present but not exactly 32 hex digits; the key then stays built_in.
    bool key_cipher_unusable;
    bool logs;  // one "get_value read_ini" line for the whole profile
};

TEST(MachineProfile, ReadFromTheSettingsFile)
{
    // Defaults are use_safe_board false and use_stock true; key names, "UseSafeBoad" included,
    // match only as spelled. In "unusable file" one bad line drops the valid UseSafeBoad=1 as
    // well, and, like the cases where no [KeloSeal] key is found, logs the line once.
    const profile_case cases[] = {
        {"no file", nullptr, false, true, built_in, false, true},
        {"empty file", "", false, true, built_in, false, true},
        {"other sections only", "[Camera]\nUseStock=0\nUseSafeBoad=1\n", false, true, built_in, false, true},
        {"section without keys", "[KeloSeal]\n", false, true, built_in, false, true},
        {"all set", "[KeloSeal]\nUseSafeBoad=1\nUseStock=0\nKeyCipher=00112233445566778899aabbccddeeff\n", true,
         false, {0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF}, false, false},
        {"any non-zero switches on", "[KeloSeal]\nUseSafeBoad=-3\nUseStock=2\n", true, true, built_in, false, false},
        {"blanks around", "[KeloSeal]\n UseSafeBoad = 1 \n KeyCipher = 0123456789ABCDEF0123456789ABCDEF \n", true,
         true, {0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF}, false, false},
        {"switches not numbers", "[KeloSeal]\nUseSafeBoad=yes\nUseStock=off\n", false, true, built_in, false, false},
        {"switches empty", "[KeloSeal]\nUseSafeBoad=\nUseStock=\n", false, true, built_in, false, false},
        {"key names are exact", "[KeloSeal]\nUseSafeBoard=1\nusestock=0\n", false, true, built_in, false, false},
        {"cipher too short", "[KeloSeal]\nKeyCipher=00112233445566778899AABBCCDDEEF\n", false, true, built_in, true,
         false},
        {"cipher too long", "[KeloSeal]\nKeyCipher=00112233445566778899AABBCCDDEEFF0\n", false, true, built_in, true,
         false},
        {"cipher not hexadecimal", "[KeloSeal]\nKeyCipher=0x112233445566778899AABBCCDDEEFF\n", false, true, built_in,
         true, false},
        {"cipher empty", "[KeloSeal]\nKeyCipher=\n", false, true, built_in, true, false},
        {"unusable file", "[KeloSeal]\nUseSafeBoad=1\nthis is not a setting\n", false, true, built_in, false, true},
    };
    kelo::test::temp_dir dir;
    const std::string file = dir.path() + "/vqx.ini";
    kelo::test::log_capture log;
    // One path for every case: a case without ini removes the file left by the one before.
    for (const auto& c : cases) {
        if (c.ini)
            dir.write("vqx.ini", c.ini);
        else
            std::remove(file.c_str());
        // Cleared per case so the count below covers only this reading.
        log.clear();
        const kelo::machine_profile profile = kelo::read_machine_profile(file);
        EXPECT_EQ(profile.use_safe_board, c.use_safe_board) << c.name;
        EXPECT_EQ(profile.use_stock, c.use_stock) << c.name;
        EXPECT_EQ(profile.key_cipher, c.key_cipher) << c.name;
        EXPECT_EQ(profile.key_cipher_unusable, c.key_cipher_unusable) << c.name;
        EXPECT_EQ(log.count("get_value read_ini " + file + " "), c.logs ? 1 : 0) << c.name;
    }
}

// Rewriting the file between readings changes the result, so nothing of an earlier reading is
// kept.
TEST(MachineProfile, EachReadingSeesTheFileAsItStands)
{
    kelo::test::temp_dir dir;
    const std::string file = dir.write("vqx.ini", "[KeloSeal]\nUseStock=1\n");
    EXPECT_TRUE(kelo::read_machine_profile(file).use_stock);
    dir.write("vqx.ini", "[KeloSeal]\nUseStock=0\n");
    EXPECT_FALSE(kelo::read_machine_profile(file).use_stock);
}

}  // namespace
