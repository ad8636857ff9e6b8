/*
 * Scans the text once and skips string literals, including their escaped quotes, so brackets
 * inside strings are not counted. It fails as soon as the nesting passes the limit.
 */
#include "service/json_depth.h"

namespace kelo {

bool json_depth_within(std::string_view text, int limit)
{
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            if (++depth > limit) return false;
            break;
        case ']':
        case '}':
            // Unmatched closing brackets never push the depth below zero: "]]" followed by "[["
            // counts as a depth of 2.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

}  // namespace kelo
