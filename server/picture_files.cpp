#include "server/picture_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/logger.h"
#include "server/client_text.h"
#include "server/operation_result.h"
#include "server/reply_budget.h"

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

// A name that stays in `dir` and names a picture.
bool servable_name(const std::string& name)
{
    return is_plain_name(name) && is_picture_name(name);
}

// The picture opened once: what is checked is what is read, so a link
// swapped between the two cannot smuggle another file in.
class opened_picture {
public:
    // Non-blocking, so that a FIFO named like a picture cannot hold the
    // thread; it is no regular file and left out below.
    explicit opened_picture(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK))
    {
    }
    ~opened_picture()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    opened_picture(const opened_picture&) = delete;
    opened_picture& operator=(const opened_picture&) = delete;

    // The size of a regular file whose own name (a link's target's, for a
    // link) is a picture's; 0 for anything else.
    std::uintmax_t picture_size() const
    {
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        std::error_code ec;
        const fs::path opened = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd_), ec);
        if (ec || !is_picture_name(opened.filename().string())) return 0;
        return static_cast<std::uintmax_t>(st.st_size);
    }

    // The file's `size` bytes in Base64, appended to `out` piece by piece;
    // false when it cannot be read whole (`out` then holds a part of it).
    bool append_base64(std::uintmax_t size, std::string& out) const
    {
        // A multiple of three bytes, so that the pieces join without padding.
        std::string piece(std::min<std::uintmax_t>(size, 3 * 64 * 1024), '\0');
        std::uintmax_t done = 0;
        while (done < size) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(piece.size(), size - done));
            std::size_t got = 0;
            while (got < want) {
                const ssize_t n = ::pread(fd_, piece.data() + got, want - got, static_cast<off_t>(done + got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                got += static_cast<std::size_t>(n);
            }
            kelo::append_base64(std::string_view(piece.data(), want), out);
            done += want;
        }
        return true;
    }

private:
    int fd_;
};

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

namespace {

// A picture to be served: its name and its size when it was chosen.
struct chosen_picture {
    std::string name;
    std::uintmax_t size;
};

// The pictures of `names` in `dir` that a reply serves, within its limits.
std::vector<chosen_picture> choose_pictures(const std::string& names, const std::string& dir)
{
    std::vector<chosen_picture> chosen;
    std::uintmax_t served = 0;
    // Counted and logged once: a request can name thousands of files.
    std::size_t too_large = 0;
    std::size_t over_limit = 0;
    for (std::string& name : picture_names(names)) {
        if (!servable_name(name)) continue;
        const std::uintmax_t size = opened_picture(dir + "/" + name).picture_size();
        if (size == 0) continue;
        if (size > picture_size_limit) {
            ++too_large;
            continue;
        }
        if (size > reply_picture_limit - served) {
            ++over_limit;
            continue;
        }
        served += size;
        chosen.push_back({std::move(name), size});
    }
    if (too_large > 0)
        detail_log().error("{} pictures left out: larger than {} bytes", too_large, picture_size_limit);
    if (over_limit > 0)
        detail_log().error("{} pictures left out: the reply holds at most {} bytes of pictures", over_limit,
                            reply_picture_limit);
    return chosen;
}

std::uintmax_t base64_size(std::uintmax_t bytes)
{
    return (bytes + 2) / 3 * 4;
}

// Appends each chosen picture (";" between them, the name as `name_text`
// gives it, the bytes in Base64) read anew; one that cannot be read whole, or
// whose size has changed since it was chosen, is left out.
template <class NameText>
void append_pictures(const std::vector<chosen_picture>& chosen, const std::string& dir, NameText name_text,
                     std::string& out)
{
    bool first = true;
    for (const chosen_picture& picture : chosen) {
        const opened_picture file(dir + "/" + picture.name);
        if (file.picture_size() != picture.size) continue;
        const std::size_t before = out.size();
        if (!first) out += ';';
        out += name_text(picture.name);
        if (!file.append_base64(picture.size, out)) {
            out.resize(before);
            continue;
        }
        first = false;
    }
}

}  // namespace

std::string picture_contents(const std::string& names, const std::string& dir)
{
    std::string out;
    append_pictures(choose_pictures(names, dir), dir, [](const std::string& name) { return name; }, out);
    return out;
}

std::string picture_reply(const std::string& names, const std::string& dir, reply_space& space)
{
    const std::vector<chosen_picture> chosen = choose_pictures(names, dir);
    if (chosen.empty()) {
        operation_result none;
        none.store(std::string());
        const std::string reply = reply_document(none);
        return space.hold(reply.size()) ? reply : std::string();
    }
    const reply_frame frame = success_reply_frame();
    std::uintmax_t size = frame.head.size() + frame.tail.size() + chosen.size() - 1;
    for (const chosen_picture& picture : chosen) size += reply_text(picture.name).size() + base64_size(picture.size);
    if (!space.hold(size)) return {};
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    out += frame.head;
    append_pictures(chosen, dir, [](const std::string& name) { return reply_text(name); }, out);
    out += frame.tail;
    return out;
}

void append_base64(std::string_view bytes, std::string& out)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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
}

std::string base64(const std::string& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    append_base64(bytes, out);
    return out;
}

}  // namespace kelo
