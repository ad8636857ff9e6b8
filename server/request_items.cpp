#include "server/request_items.h"

#include <cctype>
#include <charconv>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/xml_parser.hpp>

#include "server/client_text.h"
#include "server/xml_nesting.h"

namespace kelo {
namespace {

// A request is two levels deep; the XML reader recurses once per level and
// would run out of stack long before the 1 MiB body limit.
constexpr std::size_t max_depth = 64;
// The largest action takes a root and ten items; a body of a few hundred
// thousand empty elements would cost a tree node each and a thread's time.
constexpr std::size_t max_elements = 64;
// The same holds for everything else the reader makes a node of, or reads
// past: attributes, comments, texts, instructions. The largest action needs
// about thirty; a body of a few hundred thousand attributes took the program
// from 89 MiB to over 900 MiB.
constexpr std::size_t max_nodes = 256;

}  // namespace

bool ci_less::operator()(const std::string& a, const std::string& b) const
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        int x = std::tolower(static_cast<unsigned char>(a[i]));
        int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

request_items request_items::read(const std::string& body)
{
    namespace pt = boost::property_tree;
    const xml_shape shape = xml_shape_of(body, {max_depth, max_elements, max_nodes});
    if (shape.depth > max_depth) throw std::invalid_argument("request nested too deeply");
    if (shape.elements > max_elements) throw std::invalid_argument("request holds too many elements");
    if (shape.nodes > max_nodes) throw std::invalid_argument("request holds too many nodes");
    std::istringstream in(body);
    pt::ptree doc;
    pt::read_xml(in, doc, pt::xml_parser::trim_whitespace);
    request_items items;
    for (auto& child : doc.get_child("request")) {
        if (child.first != "item") continue;
        std::string name = child.second.get<std::string>("<xmlattr>.name", "");
        if (name.empty()) continue;
        // Only the value is kept; the item's tree goes with the document.
        items.items_[name] = std::move(child.second.data());
    }
    return items;
}

std::string request_items::text(const std::string& name)
{
    return items_[name];
}

std::string request_items::path(const std::string& name)
{
    std::string value = text(name);
    if (has_control_character(value))
        throw std::invalid_argument("item \"" + name + "\" holds a control character");
    return value;
}

std::string request_items::plain_name(const std::string& name)
{
    std::string value = text(name);
    if (!is_plain_name(value))
        throw std::invalid_argument("item \"" + name + "\" is not a plain name");
    return value;
}

int request_items::integer(const std::string& name)
{
    const std::string value = text(name);
    const char* p = value.data();
    const char* end = p + value.size();
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (p != end && blank(*p)) ++p;
    // from_chars takes a '-' but no '+'.
    if (p != end && *p == '+' && end - p > 1 && std::isdigit(static_cast<unsigned char>(p[1]))) ++p;
    int number = 0;
    auto [stop, ec] = std::from_chars(p, end, number);
    while (stop != end && blank(*stop)) ++stop;
    if (ec != std::errc() || stop != end)
        throw std::invalid_argument("item \"" + name + "\" is not an integer: \"" + value + "\"");
    return number;
}

}  // namespace kelo
