#include "fuzz_support.h"

#include <filesystem>
#include <string>

#include <spdlog/sinks/null_sink.h>
#include <unistd.h>

#include "app/logger.h"

namespace kelo::fuzz {

void init_logger_once()
{
    static const bool done = [] {
        // init_logger opens today's file at once; the folder goes straight
        // away, the lines go to a sink that drops them after formatting.
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("kelo_fuzz_" + std::to_string(::getpid()));
        init_logger("seal", (dir / "seal_log.txt").string());
        get_logger()->sinks().clear();
        get_logger()->sinks().push_back(std::make_shared<spdlog::sinks::null_sink_mt>());
        get_logger()->set_level(spdlog::level::trace);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return true;
    }();
    (void)done;
}

}  // namespace kelo::fuzz
