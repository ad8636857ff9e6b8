#include "gui/text_conversion.h"

#include <cstring>

#include <iconv.h>

namespace kelo::gui {

std::string gb2312_to_utf8(const char* text)
{
    constexpr std::size_t limit = 1023;
    if (text == nullptr) return {};
    iconv_t cd = iconv_open("utf-8", "gb2312");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};

    char out[limit];
    char* in_ptr = const_cast<char*>(text);
    std::size_t in_left = std::strlen(text);
    char* out_ptr = out;
    std::size_t out_left = limit;
    // A failure (invalid sequence, truncated input, full buffer) leaves the
    // pointers after the last whole character converted.
    iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    return std::string(out, static_cast<std::size_t>(out_ptr - out));
}

}  // namespace kelo::gui
