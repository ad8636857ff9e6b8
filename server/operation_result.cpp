#include "server/operation_result.h"

#include <cerrno>
#include <sstream>

#include <iconv.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "app/error_category.h"

namespace kelo {
namespace {

// "成功" and "失败" as the program holds its Chinese texts.
constexpr const char* success_gb2312 = "\xb3\xc9\xb9\xa6";
constexpr const char* failure_gb2312 = "\xca\xa7\xb0\xdc";

// Replies are UTF-8 throughout; the program's own Chinese texts are GB2312.
// A byte sequence that is not GB2312 is passed over.
std::string gb2312_to_utf8(const std::string& text)
{
    iconv_t cd = iconv_open("UTF-8", "GB2312");
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    while (in_left > 0) {
        char* to = buffer;
        std::size_t to_left = sizeof buffer;
        std::size_t n = iconv(cd, &in, &in_left, &to, &to_left);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (n == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ++in;  // EILSEQ or a cut sequence at the end
            --in_left;
        }
    }
    iconv_close(cd);
    return out;
}

std::string message_of(const std::error_code& ec)
{
    std::string message = ec.message();
    if (ec.category() == request_error_category()) return gb2312_to_utf8(message);
    return message;
}

std::string with_detail(std::string head, const std::string& detail)
{
    if (!detail.empty()) head += ":" + detail;
    return head;
}

}  // namespace

std::string response_text(const operation_result& result)
{
    if (result.ec) return with_detail(message_of(result.ec), result.text);
    if (result.value < 0) return with_detail(gb2312_to_utf8(failure_gb2312), result.text);
    if (!result.text.empty() || !result.has_value) return result.text;
    return gb2312_to_utf8(success_gb2312);
}

std::string reply_document(const operation_result& result)
{
    namespace pt = boost::property_tree;
    pt::ptree response;
    response.put("responsestatus", result.ec ? result.ec.value() : result.value);
    response.put("responsetext", response_text(result));
    pt::ptree doc;
    doc.add_child("response", response);
    std::ostringstream out;
    pt::write_xml(out, doc, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    return out.str();
}

}  // namespace kelo
