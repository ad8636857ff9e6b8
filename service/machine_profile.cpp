/*
 * Reads the [KeloSeal] settings into a machine_profile. Flags are true for any nonzero value, and
 * the key cipher is parsed from hex text.
 */
#include "service/machine_profile.h"

#include <cctype>
#include <optional>

#include "app/settings.h"

namespace kelo {

namespace {

constexpr const char* built_in_key_cipher = "9E3779B97F4A7C15F39CC0605CEDC834";

std::optional<std::array<std::uint32_t, 4>> parse_key_cipher(const std::string& text)
{
    // Each character is checked first, so stoul never meets a sign, space or "0x" and cannot
    // throw.
    if (text.size() != 32) return std::nullopt;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    std::array<std::uint32_t, 4> words{};
    // Word 0 takes the first eight digits, so text starting "00000001" gives word 0 = 1.
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint32_t>(std::stoul(text.substr(8 * i, 8), nullptr, 16));
    return words;
}

}  // namespace

machine_profile read_machine_profile(const std::string& file)
{
    const settings_section keloseal("KeloSeal", file.c_str());
    machine_profile profile;
    profile.use_safe_board = keloseal.get_value("UseSafeBoad", 0) != 0;
    profile.use_stock = keloseal.get_value("UseStock", 1) != 0;
    const auto cipher = parse_key_cipher(keloseal.get_value("KeyCipher", built_in_key_cipher));
    // Whenever the read text fails to parse, the built-in words are used.
    profile.key_cipher = cipher ? *cipher : *parse_key_cipher(built_in_key_cipher);
    profile.key_cipher_unusable = !cipher;
    return profile;
}

}  // namespace kelo
