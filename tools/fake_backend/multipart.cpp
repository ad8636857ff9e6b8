/*
 * Splits a multipart/form-data body into the parts the fake back-end records. header_params reads
 * a header value into its lower-cased main value and a map of parameters; parse_multipart uses it
 * to find the boundary. It then walks the body from delimiter to delimiter, collecting each part's
 * header lines, its name and filename from Content-Disposition, its Content-Type and its body, and
 * stops at the first part it cannot finish.
 */
#include "fake_backend/multipart.h"

#include <cctype>
#include <map>

namespace kelo::test::detail {
namespace {

std::string trim(const std::string& text)
{
    // Only spaces and tabs are removed; text made of nothing else gives "".
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// "form-data; name=\"para\"; filename=\"a.jpg\"" → its value and its
// parameters (names lower-cased, quotes removed).
std::map<std::string, std::string> header_params(const std::string& value, std::string& main_value)
{
    std::map<std::string, std::string> params;
    std::size_t pos = 0;
    bool first = true;
    // Example: form-data; name="para"; filename="a.jpg" gives "form-data" with name=para and
    // filename=a.jpg. pos runs up to size(), so a trailing ';' adds an empty item, dropped like
    // any later item without '='; a repeated name keeps its last value.
    while (pos <= value.size()) {
        // A ';' inside quotes does not end the parameter.
        std::size_t end = pos;
        bool quoted = false;
        while (end < value.size() && (quoted || value[end] != ';')) {
            if (value[end] == '"') quoted = !quoted;
            ++end;
        }
        std::string item = trim(value.substr(pos, end - pos));
        if (first) {
            main_value = lower(item);
            first = false;
        } else if (auto eq = item.find('='); eq != std::string::npos) {
            std::string v = trim(item.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            // Parameter names are lower-cased; values are kept as sent.
            params[lower(trim(item.substr(0, eq)))] = v;
        }
        pos = end + 1;
    }
    return params;
}

}  // namespace

std::string lower(std::string text)
{
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<recorded_part> parse_multipart(const std::string& content_type, const std::string& body)
{
    std::string kind;
    auto params = header_params(content_type, kind);
    auto b = params.find("boundary");
    if (kind != "multipart/form-data" || b == params.end() || b->second.empty()) return {};

    const std::string delimiter = "--" + b->second;
    std::vector<recorded_part> parts;
    std::size_t pos = body.find(delimiter);
    // The body must start with the delimiter; a preamble gives no parts.
    if (pos != 0) return parts;
    pos += delimiter.size();
    // A delimiter followed by CRLF opens a part; the closing "--boundary--" ends the loop.
    while (body.compare(pos, 2, "\r\n") == 0) {
        pos += 2;
        std::size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string::npos) break;
        recorded_part part;
        std::size_t line = pos;
        while (line < head_end) {
            std::size_t line_end = body.find("\r\n", line);
            if (line_end == std::string::npos || line_end > head_end) line_end = head_end;
            std::string text = body.substr(line, line_end - line);
            if (auto colon = text.find(':'); colon != std::string::npos)
                part.headers.emplace_back(text.substr(0, colon), trim(text.substr(colon + 1)));
            line = line_end + 2;
        }
        for (const auto& [name, value] : part.headers) {
            std::string main_value;
            if (lower(name) == "content-disposition") {
                auto p = header_params(value, main_value);
                if (auto n = p.find("name"); n != p.end()) part.name = n->second;
                if (auto f = p.find("filename"); f != p.end()) part.file_name = f->second;
            } else if (lower(name) == "content-type") {
                part.content_type = value;
            }
        }
        std::size_t content = head_end + 4;
        // A part's body ends at the CRLF before the next delimiter; with no next delimiter, the
        // part is dropped and parsing stops.
        std::size_t next = body.find("\r\n" + delimiter, content);
        if (next == std::string::npos) break;
        part.body = body.substr(content, next - content);
        parts.push_back(std::move(part));
        pos = next + 2 + delimiter.size();
    }
    return parts;
}

}  // namespace kelo::test::detail
