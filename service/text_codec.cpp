#include "service/text_codec.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <iconv.h>

namespace kelo {
namespace {

// Converts as much of `in` as can be converted into at most `cap` bytes.
std::string convert(const char* to, const char* from, const char* in, std::size_t in_size, std::size_t cap)
{
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::vector<char> out(cap + 1, 0);
    char* src = const_cast<char*>(in);
    std::size_t src_left = in_size;
    char* dst = out.data();
    std::size_t dst_left = cap;
    ::iconv(cd, &src, &src_left, &dst, &dst_left);
    ::iconv_close(cd);
    return std::string(out.data(), static_cast<std::size_t>(dst - out.data()));
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

}  // namespace

std::string gb2312_from_utf8(const char* text)
{
    std::string result = convert("gb2312", "utf-8", text, std::strlen(text), 1024);
    // The area is read up to its first zero byte.
    return result.substr(0, std::strlen(result.c_str()));
}

std::string utf8_from_gb2312(const std::string& text, std::size_t cap)
{
    // UTF-8 of a GB2312 text is at most 1.5 times as long (2 bytes -> 3).
    const std::size_t room = text.size() * 2 + 4;
    return convert("utf-8", "gb2312", text.data(), text.size(), cap < room ? cap : room);
}

std::uint32_t* parse_hex(const char*& cursor, const char* end, std::uint32_t* out)
{
    std::uint32_t value = 0;
    for (int byte = 0; byte < 4; ++byte) {
        int digits[2];
        for (int k = 0; k < 2; ++k) {
            const char* at = cursor + 2 * byte + k;
            digits[k] = at < end ? hex_digit(*at) : 0;
        }
        value |= static_cast<std::uint32_t>(digits[0] * 16 + digits[1]) << (8 * byte);
    }
    cursor += 8;
    *out = value;
    return out + 1;
}

}  // namespace kelo
