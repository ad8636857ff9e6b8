#include "service/backend_secret_mask.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kelo {
namespace {

const char* const secret_keys[] = {"password", "PWD", "scmKey"};

bool is_secret(const std::string& key)
{
    return std::find(std::begin(secret_keys), std::end(secret_keys), key) != std::end(secret_keys);
}

void mask(nlohmann::ordered_json& value)
{
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (is_secret(key))
                member = "***";
            else
                mask(member);
        }
    } else if (value.is_array()) {
        for (auto& element : value) mask(element);
    }
}

}  // namespace

std::string mask_secrets(const std::string& json_text)
{
    if (json_text.empty()) return json_text;
    auto value = nlohmann::ordered_json::parse(json_text, nullptr, false);
    if (value.is_discarded()) return fmt::format("(unreadable text of {} bytes)", json_text.size());
    mask(value);
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kelo
