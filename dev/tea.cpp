/*
 * Runs the TEA rounds for the protocol's two uses. encipher and decipher work on a two-word block
 * in place, and decipher undoes encipher only with the same key and cycle count. header_key builds
 * the header key from the session key and a time stamp. derive_session_key masks the handshake's
 * device word for newer firmware, then deciphers it under a key made from the machine words.
 */
#include "dev/tea.h"

namespace kelo::dev::tea {
namespace {

void header_key(std::uint32_t k[4], session_key key, std::uint32_t time_stamp)
{
    k[0] = key.first;
    k[1] = key.second;
    k[2] = time_stamp;
    // The fourth word binds all three: key {1, 2} with time stamp 4 gives {1, 2, 4, 7}.
    k[3] = key.first ^ key.second ^ time_stamp;
}

}  // namespace

void encipher(std::uint32_t v[2], const std::uint32_t k[4], int cycles)
{
    std::uint32_t v0 = v[0];
    std::uint32_t v1 = v[1];
    std::uint32_t sum = 0;
    for (int i = 0; i < cycles; ++i) {
        sum += delta;
        v0 += ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        v1 += ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
    }
    v[0] = v0;
    v[1] = v1;
}

void decipher(std::uint32_t v[2], const std::uint32_t k[4], int cycles)
{
    std::uint32_t v0 = v[0];
    std::uint32_t v1 = v[1];
    // Starts where encipher ends, at delta times the cycle count (wrapping modulo 2^32), and steps
    // back to 0 over the cycles.
    std::uint32_t sum = delta * static_cast<std::uint32_t>(cycles);
    for (int i = 0; i < cycles; ++i) {
        v1 -= ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
        v0 -= ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        sum -= delta;
    }
    v[0] = v0;
    v[1] = v1;
}

void encipher_header(std::uint32_t words[2], session_key key, std::uint32_t time_stamp)
{
    std::uint32_t k[4];
    header_key(k, key, time_stamp);
    encipher(words, k, protocol_cycles);
}

void decipher_header(std::uint32_t words[2], session_key key, std::uint32_t time_stamp)
{
    std::uint32_t k[4];
    header_key(k, key, time_stamp);
    decipher(words, k, protocol_cycles);
}

session_key derive_session_key(std::uint32_t w0, std::uint32_t w1, std::uint16_t firmware,
                               std::uint32_t m0, std::uint32_t m1)
{
    std::uint32_t v[2] = {w0, w1};
    // Strictly above: firmware 0x0100 is deciphered as is, while 0x0101 is masked first.
    if (firmware > masked_firmware_above) {
        v[0] ^= device_word_mask[0];
        v[1] ^= device_word_mask[1];
    }
    const std::uint32_t k[4] = {m0, m1, ~m0, ~m1};
    decipher(v, k, protocol_cycles);
    return {v[0], v[1]};
}

}  // namespace kelo::dev::tea
