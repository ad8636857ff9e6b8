#pragma once
// The program's five result categories. Every operation of our own code
// returns a std::error_code; success is 0 in the system category, failures
// carry one of these categories (or a system error from the device link).
#include <system_error>

namespace kelo {

// Seal service, request dispatcher and its actions, cameras.
const std::error_category& seal_error_category();
// Byte link to the machine and the machine opening.
const std::error_category& get_misc_category();
// Failure answers of the back-end server.
const std::error_category& request_error_category();
// Transfer results of the back-end client.
const std::error_category& curl_error_category();
// Answer frame checks and the machine's own error status words.
const std::error_category& protocol_error_category();

inline std::error_code seal_error(int value) { return {value, seal_error_category()}; }
inline std::error_code misc_error(int value) { return {value, get_misc_category()}; }
inline std::error_code request_error(int value) { return {value, request_error_category()}; }
inline std::error_code curl_error(int value) { return {value, curl_error_category()}; }
inline std::error_code protocol_error(int value) { return {value, protocol_error_category()}; }

}  // namespace kelo
