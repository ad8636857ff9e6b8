/*
 * Reads header and query values out of a recorded request, and renders an answer's body text,
 * either given raw or built as a JSON object.
 */
#include <cctype>
#include <cstdlib>

#include "fake_backend/fake_backend.h"
#include "fake_backend/multipart.h"

namespace kelo::test {
namespace {

// Each "%" followed by two hex digits becomes that byte and everything else is copied as is, so
// "a%2Fb" gives "a/b", a lone "%" or "%zz" stays as written, and "+" is not turned into a space.
std::string percent_decode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> recorded_request::header(const std::string& name) const
{
    // Both names go through detail::lower before comparing, and when a name repeats the first
    // matching header wins.
    const std::string wanted = detail::lower(name);
    for (const auto& [n, v] : headers)
        if (detail::lower(n) == wanted) return v;
    return std::nullopt;
}

std::optional<std::string> recorded_request::query_value(const std::string& name) const
{
    std::size_t pos = 0;
    // The <= keeps an empty query or a trailing "&" yielding one empty item; with "a=1&b", name
    // "b" gives an empty string and "c" gives nullopt.
    while (pos <= query.size()) {
        std::size_t end = query.find('&', pos);
        if (end == std::string::npos) end = query.size();
        std::string item = query.substr(pos, end - pos);
        auto eq = item.find('=');
        if (percent_decode(item.substr(0, eq)) == name)
            return eq == std::string::npos ? std::string() : percent_decode(item.substr(eq + 1));
        pos = end + 1;
    }
    return std::nullopt;
}

std::string answer::body() const
{
    std::string text;
    if (raw_body) {
        text = *raw_body;
    } else {
        nlohmann::json reply = {{"code", code}, {"message", message}};
        if (data) reply["data"] = *data;
        text = reply.dump();
    }
    return wrap ? "###" + text + "###" : text;
}

}  // namespace kelo::test
