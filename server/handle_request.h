#pragma once
// What the local API answers to one HTTP request, apart from the business of
// a POST, which the request handler does (see http_session).
#include <string>
#include <variant>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace kelo {

using http_request = boost::beast::http::request<boost::beast::http::string_body>;
using http_string_response = boost::beast::http::response<boost::beast::http::string_body>;
using http_empty_response = boost::beast::http::response<boost::beast::http::empty_body>;

// A POST with a body: goes to the request handler's dispatch_request with
// this target (letters A to Z made small) and the request's body.
struct dispatch_call {
    std::string target;
};

using request_outcome = std::variant<http_string_response, http_empty_response, dispatch_call>;

// The origin that "Access-Control-Allow-Origin" names: "*" (any web page may
// call) unless the bank's settings name one.
inline constexpr const char* any_origin = "*";

// False when `allow_origin` names one origin and the request carries an
// "Origin" header naming another: such a request is refused with 403 and
// nothing is done. A request without the header (no browser) passes.
bool origin_allowed(const http_request& req, const std::string& allow_origin);

// The one answer to `req`: a response, or the dispatch that makes it.
// `allow_origin` goes into "Access-Control-Allow-Origin".
request_outcome handle_request(const http_request& req, const std::string& allow_origin = any_origin);

// 200 with the reply text of a dispatch.
http_string_response ok_response(const http_request& req, std::string text,
                                 const std::string& allow_origin = any_origin);

// 400 with a short text.
http_string_response bad_request(const http_request& req, std::string text,
                                 const std::string& allow_origin = any_origin);

// 403 for a request from an origin other than `allow_origin`.
http_string_response forbidden_origin(const http_request& req, const std::string& allow_origin);

}  // namespace kelo
