#include "service/json_error.h"

#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kelo {

std::string json_error_for_log(const std::exception& e)
{
    const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e);
    if (parse == nullptr) return e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 5:
    // syntax error while parsing value - invalid literal; last read: '...'":
    // the fixed words between the position and the excerpt name the kind.
    std::string_view message = parse->what();
    std::string_view kind;
    const auto words = message.find(": ");
    if (words != std::string_view::npos) {
        kind = message.substr(words + 2);
        kind = kind.substr(0, kind.find("; last read"));
    }
    return fmt::format("JSON parse error {} at byte {}: {}", parse->id, parse->byte, kind);
}

}  // namespace kelo
