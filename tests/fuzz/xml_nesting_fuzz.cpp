// The nesting walk against the XML reader it guards: for any text the reader
// accepts, the walk must find exactly the element depth of what the reader
// built. A walk that reads a "<!" form, a declaration or an attribute
// otherwise than the reader disagrees here, long before a deep text could
// slip past it.
//
// Input: the text itself. Texts the walk finds deeper than the request
// reader's limit are not parsed (that is what the walk is for).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "server/xml_nesting.h"

namespace {

namespace pt = boost::property_tree;

constexpr std::size_t limit = 64;

// The element depth of a tree the reader built; attributes and comments
// are children of their own kind, not elements. Iterative: the tree may be
// as deep as the limit allows.
std::size_t element_depth(const pt::ptree& root)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const pt::ptree*, std::size_t>> todo{{&root, 0}};
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (depth > deepest) deepest = depth;
        for (const auto& child : *node) {
            if (child.first == "<xmlattr>" || child.first == "<xmlcomment>") continue;
            todo.emplace_back(&child.second, depth + 1);
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t walked = kelo::xml_nesting_depth(text, limit);
    if (walked > limit) return 0;
    std::istringstream in(text);
    pt::ptree doc;
    try {
        pt::read_xml(in, doc, pt::xml_parser::trim_whitespace);
    } catch (const pt::xml_parser_error&) {
        return 0;
    }
    if (element_depth(doc) != walked) __builtin_trap();
    return 0;
}
