/*
 * Turns one parsed HTTP request into the local API's answer: 403 for a refused origin, the home
 * page for a GET, an empty CORS answer for OPTIONS, 400 for a bad target, an empty POST body or
 * any other method, and a dispatch_call for a POST with a body. base_response sets the headers
 * every answer shares, and text_response adds the body and its Content-Length. The origin check
 * runs before anything else.
 */
#include "server/handle_request.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include "app/logger.h"
#include "server/log_formatters.h"

namespace kelo {
namespace {

namespace http = boost::beast::http;

constexpr const char* server_name = "kelo.sealapi/1.1";
constexpr const char* home_page =
    "<html>\n"
    "<head></head>\n"
    "<body>\n"
    "<h1>Welcome to VARLEN Stampora</h1>\n"
    "<p>This is the home page, for Stampora v1.0</p>\n"
    "<h3>VoSealAPI</h3>\n"
    "</body>\n"
    "</html>";

// The wire order of the header fields is the order in which they are set:
// the named ones, then Connection (keep-alive), then Content-Length.
enum class cors { origin_only, full };

template <class Body>
http::response<Body> base_response(const http_request& req, http::status status, cors headers,
                                   const std::string& allow_origin)
{
    // The response carries the request's HTTP version, so a 1.0 client gets a 1.0 answer.
    http::response<Body> res{status, req.version()};
    res.set(http::field::server, server_name);
    res.set(http::field::access_control_allow_origin, allow_origin);
    if (headers == cors::full) {
        res.set(http::field::access_control_allow_headers, "origin,content-type");
        res.set(http::field::access_control_allow_methods, "POST,OPTIONS");
    }
    res.set(http::field::content_type, "text/html");
    // Keep-alive follows the request, so a request that does not keep the connection makes
    // need_eof true and the session closes after writing.
    res.keep_alive(req.keep_alive());
    return res;
}

http_string_response text_response(const http_request& req, http::status status, cors headers,
                                   const std::string& allow_origin, std::string text)
{
    auto res = base_response<http::string_body>(req, status, headers, allow_origin);
    res.body() = std::move(text);
    // Runs after the body is set, so Content-Length matches the text that was stored.
    res.prepare_payload();
    return res;
}

std::string loggable_view(boost::beast::string_view text)
{
    return loggable(std::string_view(text.data(), text.size()));
}

bool valid_target(boost::beast::string_view target)
{
    // An empty target, one not starting with '/', or any ".." anywhere is refused. For example
    // "/a/../b" and "/a..b" both fail.
    return !target.empty() && target[0] == '/' && target.find("..") == boost::beast::string_view::npos;
}

std::string lower_case(boost::beast::string_view text)
{
    std::string out(text.data(), text.size());
    // Only ASCII A to Z change and other bytes stay as they are, so "/SealGetState" becomes
    // "/sealgetstate" whatever the locale.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool origin_allowed(const http_request& req, const std::string& allow_origin)
{
    // With "*" the Origin header is never looked at.
    if (allow_origin == any_origin) return true;
    const auto origin = req.find(http::field::origin);
    // The comparison is exact and case-sensitive.
    return origin == req.end() || origin->value() == allow_origin;
}

http_string_response ok_response(const http_request& req, std::string text, const std::string& allow_origin)
{
    return text_response(req, http::status::ok, cors::full, allow_origin, std::move(text));
}

http_string_response bad_request(const http_request& req, std::string text, const std::string& allow_origin)
{
    return text_response(req, http::status::bad_request, cors::origin_only, allow_origin, std::move(text));
}

http_string_response forbidden_origin(const http_request& req, const std::string& allow_origin)
{
    detail_log().error("request from origin {} refused", loggable_view(req[http::field::origin]));
    return text_response(req, http::status::forbidden, cors::origin_only, allow_origin, "Origin not allowed");
}

request_outcome handle_request(const http_request& req, const std::string& allow_origin)
{
    // Checked first, so a GET or OPTIONS from a refused origin also gets 403.
    if (!origin_allowed(req, allow_origin)) return forbidden_origin(req, allow_origin);
    const auto method = req.method();
    if (method == http::verb::get || method == http::verb::post) {
        if (!valid_target(req.target())) {
            detail_log().error("Illegal request-target:{}", loggable_view(req.target()));
            return bad_request(req, "Illegal request-target", allow_origin);
        }
        // Any valid GET target gets the home page.
        if (method == http::verb::get)
            return text_response(req, http::status::ok, cors::origin_only, allow_origin, home_page);
        // An empty POST body is refused before any dispatch, so the pool never sees it.
        if (req.body().empty()) {
            detail_log().error("unsupported req:{} {}", method, loggable_view(req.target()));
            return bad_request(req, "unsupported request.", allow_origin);
        }
        detail_log().info("body size:{}", req.body().size());
        // Only the target is carried. The body stays in req for the session to move into the
        // dispatch.
        return dispatch_call{lower_case(req.target())};
    }
    // OPTIONS is answered without checking its target.
    if (method == http::verb::options) {
        // No Content-Length: the end of the connection marks the end of this
        // answer, so the session shuts its sending side after writing it.
        return base_response<http::empty_body>(req, http::status::ok, cors::full, allow_origin);
    }
    // Other methods, such as PUT or DELETE, get 400.
    detail_log().error("unsupported HTTP-method:{}", loggable_view(req.method_string()));
    return bad_request(req, "unsupported HTTP-method", allow_origin);
}

}  // namespace kelo
