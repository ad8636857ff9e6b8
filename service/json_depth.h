#pragma once
// A bound on the nesting of JSON texts from outside (task bodies, back-end
// answers). The JSON library parses, copies, dumps and destroys recursively,
// so a text of a few hundred kilobytes of "[[[..." overflows the stack; the
// check here is a flat scan that runs before any of those steps.
#include <string_view>

namespace kelo {

// Deeper than any task body or back-end answer; shallow enough for every
// recursive step on a thread's stack.
inline constexpr int max_json_depth = 64;

// False when arrays and objects in `text` nest deeper than `limit`, counting
// the brackets outside string literals. Malformed text is counted as it
// stands and left to the parser to refuse.
bool json_depth_within(std::string_view text, int limit = max_json_depth);

}  // namespace kelo
