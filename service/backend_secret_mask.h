#pragma once
// Log-safe copies of request texts: the passwords and the machine key that
// travel in back-end requests (and in task bodies) never reach the log.
#include <string>

namespace kelo {

// The JSON text with the value of every member named "password", "PWD" or
// "scmKey" (at any depth) replaced by "***", written compactly with the
// members in their original order. An empty text stays empty; any other
// text that is not JSON comes back as "(unreadable text of N bytes)", since
// it cannot be masked reliably.
std::string mask_secrets(const std::string& json_text);

}  // namespace kelo
