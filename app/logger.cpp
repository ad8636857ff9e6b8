#include "app/logger.h"

#include <memory>

#include <spdlog/fmt/bin_to_hex.h>
#include <spdlog/sinks/daily_file_sink.h>

namespace kelo {
namespace {

// Written once by init_logger on the main thread before any other thread
// exists, only read afterwards.
std::shared_ptr<spdlog::logger> program_logger;

}  // namespace

void init_logger(const std::string& name, const std::string& file)
{
    // Rotation at local midnight, append to today's file, never delete old
    // files. The default file name rule gives "seal_log_YYYY-MM-DD.txt".
    auto sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(file, 0, 0, false, 0);
    auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
    program_logger = logger;
    spdlog::register_logger(logger);
    logger->flush_on(spdlog::level::trace);
    logger->set_pattern("[%Y%m%d %H:%M:%S.%e][%l][%t]%v", spdlog::pattern_time_type::local);
}

spdlog::logger* get_logger()
{
    return program_logger.get();
}

std::string loggable(std::string_view text, std::size_t limit)
{
    std::size_t keep = text.size();
    if (keep > limit) {
        keep = limit;
        // Not inside a UTF-8 character: back over its continuation bytes.
        for (int i = 0; i < 3 && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80; ++i) --keep;
    }
    std::string out;
    out.reserve(keep + 24);
    for (std::size_t i = 0; i < keep; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\x{:02x}", c);
            else
                out += static_cast<char>(c);
        }
    }
    if (keep < text.size()) out += fmt::format("...({} bytes)", text.size());
    return out;
}

void trace_hex(const char* title, const std::uint8_t* data, std::size_t size)
{
    get_logger()->trace("{}{:Xsp}", title, spdlog::to_hex(data, data + size));
}

}  // namespace kelo
