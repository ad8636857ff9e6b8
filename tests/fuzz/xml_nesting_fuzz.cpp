// The nesting walk against the XML reader it guards: for any text the reader
// accepts, the walk must find exactly the element depth and the elements of
// what the reader built, and count at least its elements, attributes and
// comments among the nodes. A walk that reads a "<!" form, a declaration or
// an attribute otherwise than the reader disagrees here, long before a deep
// or large text could slip past it.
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

// What a tree the reader built holds: its element depth, its elements, and
// its attributes and comments (children of their own kind, not elements).
// Iterative: the tree may be as deep as the limit allows.
struct built {
    std::size_t depth = 0;
    std::size_t elements = 0;
    std::size_t others = 0;
};

built built_of(const pt::ptree& root)
{
    built b;
    std::vector<std::pair<const pt::ptree*, std::size_t>> todo{{&root, 0}};
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (depth > b.depth) b.depth = depth;
        for (const auto& child : *node) {
            if (child.first == "<xmlattr>") {
                b.others += child.second.size();
                continue;
            }
            if (child.first == "<xmlcomment>") {
                ++b.others;
                continue;
            }
            ++b.elements;
            todo.emplace_back(&child.second, depth + 1);
        }
    }
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t unbounded = static_cast<std::size_t>(-1);
    const kelo::xml_shape walked = kelo::xml_shape_of(text, {limit, unbounded, unbounded});
    if (walked.depth > limit) return 0;
    std::istringstream in(text);
    pt::ptree doc;
    try {
        pt::read_xml(in, doc, pt::xml_parser::trim_whitespace);
    } catch (const pt::xml_parser_error&) {
        return 0;
    }
    const built tree = built_of(doc);
    if (tree.depth != walked.depth || tree.elements != walked.elements) __builtin_trap();
    if (tree.elements + tree.others > walked.nodes) __builtin_trap();
    return 0;
}
