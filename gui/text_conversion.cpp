/*
 * Converts GB2312 core texts to UTF-8; a null pointer yields empty.
 */
#include "gui/text_conversion.h"

#include "service/text_codec.h"

namespace kelo::gui {

std::string gb2312_to_utf8(const char* text)
{
    if (text == nullptr) return {};
    return utf8_from_gb2312(text, 1023);
}

}  // namespace kelo::gui
