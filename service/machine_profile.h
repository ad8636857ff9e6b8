#pragma once
// The machine's variations as "vqx.ini" [KeloSeal] sets them. The settings
// may be edited while the program runs and an edit counts from its next use,
// so the profile is read at each moment the service needs one of them, never
// kept. Safe from any thread.
#include <array>
#include <cstdint>
#include <string>

namespace kelo {

struct machine_profile {
    // "UseSafeBoad": the safe board is engaged at the end of each loading for
    // a task and released with the machine.
    bool use_safe_board = false;
    // "UseStock": the seal stock's lock is handled with the safety door.
    bool use_stock = true;
    // "KeyCipher": the cipher that protects 40-character key texts, word 0
    // first; the built-in one when the text is absent or unusable.
    std::array<std::uint32_t, 4> key_cipher{};
    // The "KeyCipher" text is there but not 32 hexadecimal digits.
    bool key_cipher_unusable = false;
};

// The profile as the settings file `file` stands now: one reading of the
// file, one log line when it or its section is unusable, defaults for what
// is missing or not a number.
machine_profile read_machine_profile(const std::string& file);

}  // namespace kelo
