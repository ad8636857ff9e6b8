#pragma once
// JSON failures for the log. The JSON library's parse error quotes the text
// it last read ("last read: '...'"), which in a task body or a back-end
// answer can be a password or a key cut off by the error.
#include <exception>
#include <string>

namespace kelo {

// `e`'s message for the log: a parse error of the JSON library as its kind
// and position only, anything else as it stands.
std::string json_error_for_log(const std::exception& e);

}  // namespace kelo
