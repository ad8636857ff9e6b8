#pragma once
// The picture folder as the sealing-control actions show it to a business
// application: the list of pictures in a folder, and named files with their
// contents in Base64.
#include <cstdint>
#include <string>

namespace kelo {

// Files above this size are left out of picture_contents: a whole reply is
// held in memory, and a picture of the machine's cameras is far smaller.
constexpr std::uintmax_t picture_size_limit = 16 * 1024 * 1024;

// "0" when `dir` holds no picture, else the count, ";" and the names joined
// with ";", in the order the directory gives them. A picture is an entry that
// is not a directory (a link counts as its target) whose name has at least
// four characters, no line break, and ends in "jpg" in any case. Throws
// std::filesystem::filesystem_error when `dir` cannot be read.
std::string picture_list(const std::string& dir);

// For each name of `names` (separated by ";" with any blanks around it; an
// empty name skipped), in order: ";" unless it is the first one written, the
// name, and the bytes of dir + "/" + name in Base64. Files that are not
// regular, cannot be read, are empty or exceed picture_size_limit are left
// out.
std::string picture_contents(const std::string& names, const std::string& dir);

// RFC 4648 Base64 with "=" padding.
std::string base64(const std::string& bytes);

}  // namespace kelo
