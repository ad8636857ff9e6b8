#pragma once
// What a client is refused (a connection closed at once, a body that cannot
// be read, a request the SOAP service drops) is per-request detail, so the
// day's cap holds it; and repeated refusals are summed up: the first
// refusals_logged_per_minute of a minute are logged one by one, the rest
// only counted, their count logged with the first refusal after the minute.
//
// Threads: any thread may call refused(); mutex_ guards every member.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

#include <spdlog/common.h>

namespace kelo {

inline constexpr int refusals_logged_per_minute = 64;

class refusal_summary {
public:
    // Logs `line` at `level` as per-request detail, or counts it.
    void refused(std::string_view line, spdlog::level::level_enum level = spdlog::level::err);

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point minute_start_{};
    int logged_ = 0;
    std::uint64_t counted_ = 0;
    spdlog::level::level_enum counted_level_ = spdlog::level::trace;
    bool started_ = false;
};

}  // namespace kelo
