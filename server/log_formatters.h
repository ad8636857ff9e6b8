#pragma once
// Lets log lines print an HTTP method (its upper-case name, "POST") and one
// of the HTTP library's string views with "{}".
#include <ostream>  // the string view header uses std::ostream without including it

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/verb.hpp>
#include <fmt/format.h>

namespace kelo {

struct string_view_formatter : fmt::formatter<fmt::string_view> {
    template <class FormatContext>
    auto format(boost::beast::string_view text, FormatContext& ctx) const
    {
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(text.data(), text.size()), ctx);
    }
};

struct verb_formatter : string_view_formatter {
    template <class FormatContext>
    auto format(boost::beast::http::verb method, FormatContext& ctx) const
    {
        return string_view_formatter::format(boost::beast::http::to_string(method), ctx);
    }
};

}  // namespace kelo

template <>
struct fmt::formatter<boost::beast::string_view> : kelo::string_view_formatter {};

template <>
struct fmt::formatter<boost::beast::http::verb> : kelo::verb_formatter {};
