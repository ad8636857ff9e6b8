/*
 * Checks the text a client sends and the text that goes back in an XML reply. Two checks keep a
 * name from holding control characters or leaving its folder. xml_char_length measures one UTF-8
 * character at a time, and xml_safe_text uses it to find and replace everything XML cannot carry.
 */
#include "server/client_text.h"

#include <cstdint>

namespace kelo {

bool has_control_character(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

bool is_plain_name(std::string_view text)
{
    // Any "..", even inside "a..b", is refused.
    if (text.find("..") != std::string_view::npos || has_control_character(text)) return false;
    return text.find_first_of("/\\") == std::string_view::npos;
}

std::size_t xml_char_length(std::string_view text, std::size_t at)
{
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F ? 0 : 1;
    // The sequence's length and the smallest code point it may carry.
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    // A lead byte gives the sequence's length and the smallest code point it may carry. A stray
    // continuation byte (0x80–0xBF) or a byte of 0xF8 or above falls through to 0.
    if ((c & 0xE0) == 0xC0) {
        length = 2, code = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, code = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, code = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is refused.
    if (text.size() - at < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates, beyond Unicode, the C1 controls and the
    // two non-characters XML excludes.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || (code >= 0x80 && code <= 0x9F) ||
        code == 0xFFFE || code == 0xFFFF)
        return 0;
    return length;
}

std::string xml_safe_text(std::string text)
{
    // The UTF-8 encoding of U+FFFD.
    static constexpr std::string_view replacement = "\xef\xbf\xbd";
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = xml_char_length(text, i);
        if (length == 0) break;
        i += length;
    }
    // The first pass stops at the first bad byte, so a clean text returns without a copy.
    if (i == text.size()) return text;
    std::string out(text, 0, i);
    while (i < text.size()) {
        const std::size_t length = xml_char_length(text, i);
        // Only one byte is skipped, so the scan picks up again at the next byte. Example: a
        // trailing E2 82 becomes two U+FFFD, one for each byte.
        if (length == 0) {
            out += replacement;
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace kelo
