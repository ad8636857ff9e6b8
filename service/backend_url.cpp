/*
 * Joins the configured base address, or `server_uri` when that setting is empty, with the
 * operation's configured path or its default.
 */
#include "service/backend_url.h"

#include <fmt/format.h>

#include "app/settings.h"

namespace kelo {

std::string make_backend_url(const std::string& operation, const std::string& server_uri,
                             const std::string& settings_file)
{
    const char* file = settings_file.c_str();
    std::string base = get_value("RequestUrl", "url", "", file);
    std::string default_path = "/stampora/" + operation;
    std::string path = get_value("RequestUrl", operation.c_str(), default_path.c_str(), file);
    return fmt::format("{}{}", base.empty() ? server_uri : base, path);
}

}  // namespace kelo
