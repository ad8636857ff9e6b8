#include "server/request_items.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/xml_parser.hpp>

namespace kelo {
namespace {

// A request is two levels deep; the XML reader recurses once per level and
// would run out of stack long before the 1 MiB body limit.
constexpr int max_depth = 64;

bool starts_with(const std::string& s, std::size_t at, const char* prefix)
{
    return s.compare(at, std::strlen(prefix), prefix) == 0;
}

// The deepest element nesting of `xml`, counted the way the reader will see
// it: comments, CDATA, processing instructions and declarations hold no
// elements, and a quoted attribute value may hold '>' or "/>". Malformed
// input is counted generously and left to the reader to refuse.
int nesting_depth(const std::string& xml)
{
    int depth = 0;
    int deepest = 0;
    std::size_t i = 0;
    const std::size_t n = xml.size();
    auto skip_past = [&](const char* end) {
        std::size_t p = xml.find(end, i);
        i = p == std::string::npos ? n : p + std::strlen(end);
    };
    while (i < n) {
        if (xml[i] != '<') {
            ++i;
            continue;
        }
        if (starts_with(xml, i, "<!--")) {
            i += 4;
            skip_past("-->");
        } else if (starts_with(xml, i, "<![CDATA[")) {
            i += 9;
            skip_past("]]>");
        } else if (starts_with(xml, i, "<?")) {
            i += 2;
            skip_past("?>");
        } else if (starts_with(xml, i, "<!DOCTYPE")) {
            // Its internal subset may hold '>' inside brackets.
            int brackets = 0;
            for (i += 9; i < n; ++i) {
                if (xml[i] == '[') ++brackets;
                else if (xml[i] == ']') --brackets;
                else if (xml[i] == '>' && brackets <= 0) break;
            }
            ++i;
        } else if (starts_with(xml, i, "<!")) {
            i += 2;
            skip_past(">");
        } else if (starts_with(xml, i, "</")) {
            if (depth > 0) --depth;
            i += 2;
            skip_past(">");
        } else {
            // A start tag: find its end outside quoted attribute values.
            char quote = 0;
            bool self_closing = false;
            for (++i; i < n; ++i) {
                char c = xml[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    self_closing = xml[i - 1] == '/';
                    break;
                }
            }
            ++i;
            if (!self_closing && ++depth > deepest) deepest = depth;
        }
    }
    return deepest;
}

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
    if (nesting_depth(body) > max_depth) throw std::invalid_argument("request nested too deeply");
    std::istringstream in(body);
    pt::ptree doc;
    pt::read_xml(in, doc, pt::xml_parser::trim_whitespace);
    request_items items;
    for (const auto& child : doc.get_child("request")) {
        if (child.first != "item") continue;
        std::string name = child.second.get<std::string>("<xmlattr>.name", "");
        if (name.empty()) continue;
        items.items_[name] = child.second;
    }
    return items;
}

std::string request_items::text(const std::string& name)
{
    return items_[name].data();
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
