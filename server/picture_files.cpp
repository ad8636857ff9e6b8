#include "server/picture_files.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "app/logger.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

bool picture_name(const std::string& name)
{
    if (name.size() < 4 || name.find_first_of("\r\n") != std::string::npos) return false;
    const char* end = name.data() + name.size() - 3;
    return std::tolower(static_cast<unsigned char>(end[0])) == 'j' &&
           std::tolower(static_cast<unsigned char>(end[1])) == 'p' &&
           std::tolower(static_cast<unsigned char>(end[2])) == 'g';
}

bool blank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The names between the separators: a ";" with the blanks directly before
// and after it.
std::vector<std::string> split_names(const std::string& names)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t semi = names.find(';'); semi != std::string::npos; semi = names.find(';', semi + 1)) {
        std::size_t left = semi;
        while (left > from && blank(names[left - 1])) --left;
        out.push_back(names.substr(from, left - from));
        from = semi + 1;
        while (from < names.size() && blank(names[from])) ++from;
        if (from > semi + 1) semi = from - 1;
    }
    out.push_back(names.substr(from));
    return out;
}

// The file's bytes; false when it is to be left out.
bool read_picture(const std::string& path, std::string& bytes)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return false;
    if (static_cast<std::uintmax_t>(size) > picture_size_limit) {
        get_logger()->error("picture {} of {} bytes left out", path, size);
        return false;
    }
    in.seekg(0);
    bytes.assign(static_cast<std::size_t>(size), '\0');
    return static_cast<bool>(in.read(bytes.data(), size));
}

}  // namespace

std::string picture_list(const std::string& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        std::error_code ec;
        if (entry.is_directory(ec)) continue;
        std::string name = entry.path().filename().string();
        if (picture_name(name)) names.push_back(std::move(name));
    }
    if (names.empty()) return "0";
    return fmt::format("{};{}", names.size(), fmt::join(names, ";"));
}

std::string picture_contents(const std::string& names, const std::string& dir)
{
    std::string out;
    bool first = true;
    for (const std::string& name : split_names(names)) {
        if (name.empty()) continue;
        std::string bytes;
        if (!read_picture(dir + "/" + name, bytes)) continue;
        if (!first) out += ';';
        first = false;
        out += name;
        out += base64(bytes);
    }
    return out;
}

std::string base64(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += alphabet[group >> 18];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        const unsigned group = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0u);
        out += alphabet[group >> 18];
        out += alphabet[(group >> 12) & 63];
        out += left == 2 ? alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace kelo
