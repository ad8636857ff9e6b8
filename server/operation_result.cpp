#include "server/operation_result.h"

#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "app/error_category.h"
#include "server/client_text.h"
#include "service/text_codec.h"

namespace kelo {
namespace {

// "成功" and "失败" as the program holds its Chinese texts; replies are
// UTF-8 throughout.
constexpr const char* success_gb2312 = "\xb3\xc9\xb9\xa6";
constexpr const char* failure_gb2312 = "\xca\xa7\xb0\xdc";

std::string message_of(const std::error_code& ec)
{
    std::string message = ec.message();
    if (ec.category() == request_error_category()) return utf8_from_gb2312(message);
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
    if (result.value < 0) return with_detail(utf8_from_gb2312(failure_gb2312), result.text);
    if (!result.text.empty() || !result.has_value) return result.text;
    return utf8_from_gb2312(success_gb2312);
}

std::string reply_document(const operation_result& result)
{
    namespace pt = boost::property_tree;
    // Built in place, the text moved in: a reply of pictures is large.
    pt::ptree doc;
    pt::ptree& response = doc.add_child("response", pt::ptree());
    response.put("responsestatus", result.ec ? result.ec.value() : result.value);
    // A client's value can hold what XML cannot carry ("&#1;" in a request,
    // broken UTF-8); the reply stays a well-formed document.
    response.add_child("responsetext", pt::ptree()).data() = xml_safe_text(response_text(result));
    std::ostringstream out;
    pt::write_xml(out, doc, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    return out.str();
}

reply_frame success_reply_frame()
{
    // The writer's own document around a marker that needs no escaping.
    operation_result result;
    result.store(std::string("#"));
    std::string document = reply_document(result);
    const std::size_t at = document.find('#');
    return {document.substr(0, at), document.substr(at + 1)};
}

std::string reply_text(std::string text)
{
    return boost::property_tree::xml_parser::encode_char_entities(xml_safe_text(std::move(text)));
}

std::string busy_reply()
{
    operation_result result;
    result.store(seal_errc::error_system_busy);
    return reply_document(result);
}

}  // namespace kelo
