#pragma once
// Text conversions between the core's GB2312 texts and the UTF-8 of the GUI,
// the back-end and the local API, all through iconv.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelo {

// UTF-8 to GB2312 into a 1024-byte area: conversion stops at the first
// character it cannot convert or when the area is full; the bytes converted
// before that are the result.
std::string gb2312_from_utf8(const char* text);

// GB2312 to UTF-8, same rules: stops at the first byte sequence that is not
// GB2312, or before the character that would pass `cap` bytes.
std::string utf8_from_gb2312(const std::string& text, std::size_t cap = std::string::npos);

// Reads eight characters at `cursor` as four hex-written bytes, least
// significant byte first, and advances `cursor` by eight. A non-hex
// character, or a position at or past `end`, counts as digit 0. Returns
// out + 1.
std::uint32_t* parse_hex(const char*& cursor, const char* end, std::uint32_t* out);

}  // namespace kelo
