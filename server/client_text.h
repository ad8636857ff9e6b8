#pragma once
// Rules for the texts a client hands the local API (names of files and
// folders, job ids) and for the texts that go back in an XML reply.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelo {

// A NUL or another control character (below 0x20, or 0x7F). The XML reader
// makes them from character references ("&#0;"), and the system calls stop
// at a NUL, so a name holding one is not the name that gets opened.
bool has_control_character(std::string_view text);

// A name that stays in the folder it is joined to: no "/" or "\", no "..",
// no control character.
bool is_plain_name(std::string_view text);

// The length of the UTF-8 character at `at` when XML 1.0 can carry it
// (tab, line feed and carriage return included), 0 when it cannot: another
// control character (C0, DEL or C1), a broken, overlong or surrogate
// sequence, a code point beyond Unicode, U+FFFE or U+FFFF.
std::size_t xml_char_length(std::string_view text, std::size_t at);

// `text` with everything XML cannot carry replaced by U+FFFD, one for each
// byte that does not begin a good character. A text that needs nothing
// replaced comes back as it is, without a copy (a reply can be large).
std::string xml_safe_text(std::string text);

}  // namespace kelo
