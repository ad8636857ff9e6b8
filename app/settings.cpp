/*
 * Reads one INI section into an in-memory table of key and raw text at construction, and answers
 * lookups from that table. A missing file, a parse error or a missing section is logged at info
 * and leaves the table empty, so every lookup then returns its default. The free get_value
 * functions build a fresh settings_section for each call, so each call reads the file again.
 */
#include "app/settings.h"

#include <exception>
#include <optional>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "app/logger.h"

namespace kelo {
namespace {

namespace pt = boost::property_tree;

std::optional<int> to_int(const std::string& raw)
{
    // The tree's own translator: optional sign, decimal, 32 bits, blanks
    // around allowed, nothing else.
    pt::ptree node(raw);
    // This is empty whenever the text is not a whole int, as in "12abc" or "99999999999", and that
    // empty result becomes the caller's default.
    auto value = node.get_value_optional<int>();
    return value ? std::optional<int>(*value) : std::nullopt;
}

}  // namespace

settings_section::settings_section(const char* section, const char* file)
{
    try {
        pt::ptree tree;
        pt::read_ini(file, tree);
        // Section and key are taken as plain names, not as "a.b" paths.
        const pt::ptree& sec = tree.get_child(pt::ptree::path_type(section, '\0'));
        for (const auto& [key, node] : sec) values_.emplace(key, node.data());
    } catch (const std::exception&) {
        get_logger()->info("get_value read_ini {} ", file);
    }
}

int settings_section::get_value(const char* key, int def) const
{
    const auto it = values_.find(key);
    if (it == values_.end()) return def;
    // A key that is present but does not parse as an int gives def, the same as a missing key.
    return to_int(it->second).value_or(def);
}

std::string settings_section::get_value(const char* key, const char* def) const
{
    const auto it = values_.find(key);
    // A key that is present returns its raw text, even when that text is empty.
    return it == values_.end() ? std::string(def) : it->second;
}

int get_value(const char* section, const char* key, int def, const char* file)
{
    return settings_section(section, file).get_value(key, def);
}

std::string get_value(const char* section, const char* key, const char* def, const char* file)
{
    return settings_section(section, file).get_value(key, def);
}

}  // namespace kelo
