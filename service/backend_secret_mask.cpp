#include "service/backend_secret_mask.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "service/json_depth.h"

namespace kelo {
namespace {

// In small letters: member names are compared without regard to case.
const char* const secret_keys[] = {"password", "pwd", "scmkey", "token", "accesstoken"};

std::string lower_case(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool is_secret(const std::string& key)
{
    return std::find(std::begin(secret_keys), std::end(secret_keys), lower_case(key)) != std::end(secret_keys);
}

// A text that cannot be read as JSON but names a secret may hold its value.
bool mentions_secret(const std::string& text)
{
    const std::string lower = lower_case(text);
    return std::any_of(std::begin(secret_keys), std::end(secret_keys),
                       [&](const char* key) { return lower.find(key) != std::string::npos; });
}

std::string unreadable(const std::string& text)
{
    return fmt::format("(unreadable text of {} bytes)", text.size());
}

// Recursion bounded by the depth check before the parse.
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

bool try_mask(const std::string& json_text, std::string& masked)
{
    if (!json_depth_within(json_text)) return false;
    auto value = nlohmann::ordered_json::parse(json_text, nullptr, false);
    if (value.is_discarded()) return false;
    mask(value);
    masked = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return true;
}

}  // namespace

std::string mask_secrets(const std::string& json_text)
{
    if (json_text.empty()) return json_text;
    std::string masked;
    return try_mask(json_text, masked) ? masked : unreadable(json_text);
}

std::string mask_answer(const std::string& answer)
{
    if (answer.empty()) return answer;
    std::string masked;
    if (try_mask(answer, masked)) return masked;
    static const std::string marker = "###";
    const auto first = answer.find(marker);
    const auto second = first == std::string::npos ? first : answer.find(marker, first + marker.size());
    if (second == std::string::npos) return mentions_secret(answer) ? unreadable(answer) : answer;
    const auto begin = first + marker.size();
    const std::string before = answer.substr(0, begin);
    const std::string after = answer.substr(second);
    if (mentions_secret(before) || mentions_secret(after)) return unreadable(answer);
    return before + mask_secrets(answer.substr(begin, second - begin)) + after;
}

}  // namespace kelo
