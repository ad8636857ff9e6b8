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

bool blank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::vector<std::string> picture_names(const std::string& names)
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

namespace {

// A name that stays in `dir` and names a picture; a symbolic link counts
// when it ends at a regular file that is itself a picture.
bool servable(const std::string& dir, const std::string& name)
{
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos || !is_picture_name(name))
        return false;
    const fs::path path = dir + "/" + name;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return fs::is_regular_file(path, ec);
    const fs::path target = fs::canonical(path, ec);
    return !ec && fs::is_regular_file(target, ec) && is_picture_name(target.filename().string());
}

// The file's size, 0 when it cannot be had.
std::uintmax_t file_size(const std::string& path)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// The file's bytes; false when it cannot be read whole.
bool read_picture(const std::string& path, std::uintmax_t size, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    return static_cast<std::uintmax_t>(in.gcount()) == size;
}

}  // namespace

bool is_picture_name(const std::string& name)
{
    if (name.size() < 4 || name.find_first_of("\r\n") != std::string::npos) return false;
    const char* end = name.data() + name.size() - 3;
    return std::tolower(static_cast<unsigned char>(end[0])) == 'j' &&
           std::tolower(static_cast<unsigned char>(end[1])) == 'p' &&
           std::tolower(static_cast<unsigned char>(end[2])) == 'g';
}

std::string picture_list(const std::string& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        std::error_code ec;
        if (entry.is_directory(ec)) continue;
        std::string name = entry.path().filename().string();
        if (is_picture_name(name)) names.push_back(std::move(name));
    }
    if (names.empty()) return "0";
    return fmt::format("{};{}", names.size(), fmt::join(names, ";"));
}

std::string picture_contents(const std::string& names, const std::string& dir)
{
    std::string out;
    std::uintmax_t served = 0;
    // Counted and logged once: a request can name thousands of files.
    std::size_t too_large = 0;
    std::size_t over_limit = 0;
    for (const std::string& name : picture_names(names)) {
        if (!servable(dir, name)) continue;
        const std::string path = dir + "/" + name;
        const std::uintmax_t size = file_size(path);
        if (size == 0) continue;
        if (size > picture_size_limit) {
            ++too_large;
            continue;
        }
        if (size > reply_picture_limit - served) {
            ++over_limit;
            continue;
        }
        std::string bytes;
        if (!read_picture(path, size, bytes)) continue;
        served += size;
        if (!out.empty()) out += ';';
        out += name;
        out += base64(bytes);
    }
    if (too_large > 0)
        get_logger()->error("{} pictures left out: larger than {} bytes", too_large, picture_size_limit);
    if (over_limit > 0)
        get_logger()->error("{} pictures left out: the reply holds at most {} bytes of pictures", over_limit,
                            reply_picture_limit);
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
