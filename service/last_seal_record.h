#pragma once
// The text form of the last-seal record, as it is kept in machine memory
// and in the record file: the twelve fields in their order, comma-separated,
// no spaces, no line end.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "service/last_seal_info.h"

namespace kelo {

// The record with nothing to settle.
inline constexpr const char* cleared_last_seal_text = "0,0,0,0,0,0,0,0,0,0,0,0";
inline constexpr std::size_t last_seal_field_count = 12;
// The bytes of the machine copy: the text, zero-padded.
inline constexpr std::size_t last_seal_area_size = 64;

std::string last_seal_text(const last_seal_info& record);

// The text split at every "," (two commas in a row give an empty field).
std::vector<std::string> last_seal_fields(const std::string& text);

// The record of a text of twelve fields whose numbers all read whole as
// decimal integers; none when the text is not one (a copy torn by a power
// cut, say).
std::optional<last_seal_info> last_seal_from_text(const std::string& text);

}  // namespace kelo
