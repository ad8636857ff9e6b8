#include "app/settings.h"

#include <exception>
#include <optional>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "app/logger.h"

namespace kelo {
namespace {

namespace pt = boost::property_tree;

// Reads the file and returns the section's raw value of `key`, or nothing
// when the key is absent. Throws when the file or the section is unusable.
std::optional<std::string> lookup(const char* section, const char* key, const char* file)
{
    pt::ptree tree;
    pt::read_ini(file, tree);
    // Section and key are taken as plain names, not as "a.b" paths.
    const pt::ptree& sec = tree.get_child(pt::ptree::path_type(section, '\0'));
    auto it = sec.find(key);
    if (it == sec.not_found()) return std::nullopt;
    return it->second.data();
}

template <class T>
T lookup_or(const char* section, const char* key, T def, const char* file,
            std::optional<T> (*convert)(const std::string&))
{
    try {
        auto raw = lookup(section, key, file);
        if (!raw) return def;
        auto value = convert(*raw);
        return value ? *value : def;
    } catch (const std::exception&) {
        get_logger()->info("get_value read_ini {} ", file);
        return def;
    }
}

std::optional<int> to_int(const std::string& raw)
{
    // The tree's own translator: optional sign, decimal, 32 bits, blanks
    // around allowed, nothing else.
    pt::ptree node(raw);
    auto value = node.get_value_optional<int>();
    return value ? std::optional<int>(*value) : std::nullopt;
}

std::optional<std::string> to_text(const std::string& raw)
{
    return raw;
}

}  // namespace

int get_value(const char* section, const char* key, int def, const char* file)
{
    return lookup_or<int>(section, key, def, file, to_int);
}

std::string get_value(const char* section, const char* key, const char* def, const char* file)
{
    return lookup_or<std::string>(section, key, def, file, to_text);
}

}  // namespace kelo
