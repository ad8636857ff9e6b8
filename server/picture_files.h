#pragma once
// The picture folder as the sealing-control actions show it to a business
// application: the list of pictures in a folder, and named files with their
// contents in Base64.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

class reply_space;

// Files above this size are left out of picture_contents: a whole reply is
// held in memory, and a picture of the machine's cameras is far smaller.
constexpr std::uintmax_t picture_size_limit = 16 * 1024 * 1024;
// The file bytes of one picture_contents reply, all pictures together
// (a 454-byte request can name one large picture a thousand times).
constexpr std::uintmax_t reply_picture_limit = 64 * 1024 * 1024;

// A picture's name: at least four characters, no line break, ending in "jpg"
// in any case.
bool is_picture_name(const std::string& name);

// "0" when `dir` holds no picture, else the count, ";" and the names joined
// with ";", in the order the directory gives them. A picture is an entry that
// is not a directory (a link counts as its target) with a picture's name.
// Throws std::filesystem::filesystem_error when `dir` cannot be read.
std::string picture_list(const std::string& dir);

// The names of a "FileName" item: the texts between the ";" separators, the
// blanks directly around each separator dropped; empty names included.
std::vector<std::string> picture_names(const std::string& names);

// For each name of `names` (picture_names; an empty name skipped), in
// order: ";" unless it is the first one written, the name, and the bytes of
// dir + "/" + name in Base64. Only pictures are served: a name that is not
// is_plain_name, or without a picture's name, is left out, as is a file that is
// not regular, cannot be read or is empty, and a symbolic link unless it
// ends at a regular file with a picture's name. A file above
// picture_size_limit, or one that would take the reply's pictures past
// reply_picture_limit, is left out and counted in one log line.
std::string picture_contents(const std::string& names, const std::string& dir);

// The whole reply document of success whose text is picture_contents (each
// name as a reply's text carries it), or "" when `space` refuses its size.
// The size is reckoned from the files' sizes and held in `space` before any
// file is read, and the document is written once, into one buffer of that
// size; a picture whose size has changed in between is left out.
std::string picture_reply(const std::string& names, const std::string& dir, reply_space& space);

// RFC 4648 Base64 with "=" padding.
std::string base64(const std::string& bytes);
// The same, appended to `out`.
void append_base64(std::string_view bytes, std::string& out);

}  // namespace kelo
