/*
 * Logs each refusal as detail, or only counts it once a minute's quota is spent.
 */
#include "app/refusal_summary.h"

#include "app/logger.h"

namespace kelo {

void refusal_summary::refused(std::string_view line, spdlog::level::level_enum level)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || now - minute_start_ >= std::chrono::minutes(1)) {
        if (counted_ > 0)
            detail_log().log(counted_level_, "{} more refusals were not logged one by one", counted_);
        started_ = true;
        minute_start_ = now;
        logged_ = 0;
        counted_ = 0;
        // Trace is the lowest level, so counted_level_ ends up as the highest level among the
        // counted refusals: one warn and one err counted give a summary logged at err.
        counted_level_ = spdlog::level::trace;
    }
    if (logged_ >= refusals_logged_per_minute) {
        ++counted_;
        if (level > counted_level_) counted_level_ = level;
        return;
    }
    ++logged_;
    detail_log().log(level, "{}", line);
}

}  // namespace kelo
