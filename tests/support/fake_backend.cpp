/*
 * Each back-end report is recorded through fake_calls and returns whatever failure it was told to
 * give.
 */
#include "support/fake_backend.h"

#include <fmt/format.h>

#include "service/text_codec.h"

namespace kelo::test {

std::error_code fake_backend::update_sealtaskinfo()
{
    return called("update_sealtaskinfo");
}

std::error_code fake_backend::addimginfo(const std::string& paths, int image_type, int valid, int source)
{
    // With no '/' in paths, rfind yields npos and npos + 1 wraps to 0, so the whole string becomes
    // the name.
    const std::string name = paths.substr(paths.rfind('/') + 1);
    return called("addimginfo", fmt::format("{},{},{},{}", name, image_type, valid, source));
}

std::error_code fake_backend::add_riskinfo(int task_type, int risk_type, const std::string& risk_text)
{
    return called("add_riskinfo", fmt::format("{},{},{}", task_type, risk_type, utf8_from_gb2312(risk_text)));
}

}  // namespace kelo::test
