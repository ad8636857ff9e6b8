#pragma once
// Splitting of multipart/form-data bodies (internal to the fake back-end).
#include <string>
#include <vector>

#include "fake_backend/fake_backend.h"

namespace kelo::test::detail {

// Lower-case copy, for header names and parameter names.
std::string lower(std::string text);

// The parts of `body` when `content_type` is multipart/form-data with a
// boundary; empty otherwise. Parts after a malformed one are dropped.
std::vector<recorded_part> parse_multipart(const std::string& content_type, const std::string& body);

}  // namespace kelo::test::detail
