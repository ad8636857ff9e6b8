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

void trace_hex(const char* title, const std::uint8_t* data, std::size_t size)
{
    get_logger()->trace("{}{:Xsp}", title, spdlog::to_hex(data, data + size));
}

}  // namespace kelo
