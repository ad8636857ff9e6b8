#pragma once
// The TEA block cipher and the two ways the machine protocol keys it: the
// request header scrambling and the session key derivation after a
// handshake. The program and the machine simulator both use this file, so
// both sides always agree. No state; safe from any thread.
#include <cstdint>

namespace kelo::dev::tea {

inline constexpr std::uint32_t delta = 0x9E3779B9u;
// One cycle is two Feistel rounds: the protocol's 32 rounds are 16 cycles.
inline constexpr int protocol_cycles = 16;

// Session key derivation: firmware above this version masks the device word
// before deciphering it.
inline constexpr std::uint16_t masked_firmware_above = 0x0100;
inline constexpr std::uint32_t device_word_mask[2] = {0x5AA5C33Cu, 0xA55A3CC3u};

// v is the block (v0, v1), k the 128-bit key.
void encipher(std::uint32_t v[2], const std::uint32_t k[4], int cycles);
void decipher(std::uint32_t v[2], const std::uint32_t k[4], int cycles);

// The two session key words.
struct session_key {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

// Header words (bytes 3-6 and 7-10 of a request) under the key
// {s0, s1, ts, s0 ^ s1 ^ ts}, ts being the request's time stamp word.
void encipher_header(std::uint32_t words[2], session_key key, std::uint32_t time_stamp);
void decipher_header(std::uint32_t words[2], session_key key, std::uint32_t time_stamp);

// Session key from the handshake's device word (w0 = bytes 0-3, w1 = bytes
// 4-7) and the machine key words (m0, m1).
session_key derive_session_key(std::uint32_t w0, std::uint32_t w1, std::uint16_t firmware,
                               std::uint32_t m0, std::uint32_t m1);

}  // namespace kelo::dev::tea
