#pragma once
// The core keeps operator texts in GB2312; the widgets want UTF-8.
#include <string>

namespace kelo::gui {

// `text` converted from GB2312 to UTF-8, at most 1023 bytes. Conversion stops
// at the first byte sequence that is not GB2312 or when the next character
// would not fit; what was converted up to there is returned.
std::string gb2312_to_utf8(const char* text);

}  // namespace kelo::gui
