#pragma once
// Log-safe copies of the texts exchanged with the back-end and of task
// bodies: the passwords, the machine key and the back-end's token never reach
// the log.
#include <string>

namespace kelo {

// The JSON text with the value of every member whose name is a secret's
// ("password", "PWD", "scmKey", "token", "accessToken", compared without
// regard to case; at any depth) replaced by "***", written compactly with the
// members in their original order. An empty text stays empty; any other
// text that is not JSON, or nests deeper than max_json_depth, comes back as
// "(unreadable text of N bytes)", since it cannot be masked reliably.
std::string mask_secrets(const std::string& json_text);

// A back-end answer for the log: masked as mask_secrets does when it is
// JSON, the JSON between two "###" markers masked when it stands there, any
// other text as it came (the program reads nothing from it).
std::string mask_answer(const std::string& answer);

}  // namespace kelo
