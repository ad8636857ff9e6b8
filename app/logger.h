#pragma once
// The program's one logger, "seal": a synchronous daily file sink in the data
// directory's "logs" folder, flushed after every line. Any thread may log.
//
// A day's file has a cap: once it holds log_day_cap bytes, the per-request
// detail (logged through detail_log) is dropped until midnight, with one
// line saying so, while every other line (stamps, counts, failures, machine
// faults) is still written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

namespace kelo {

// Bytes of a day's log after which the per-request detail is dropped.
inline constexpr std::uint64_t log_day_cap = 24 * 1024 * 1024;

// Creates the logger over a daily file sink for `file` (today's file is
// opened at once, the folder created when missing) and publishes it. A day's
// name taken by a folder gives way to another name in the same folder
// ("seal_log_2024-03-05_1.txt"), the first line there saying why; when no
// file can be opened, the lines go to standard error instead, the first one
// saying why. Called once, before any other thread exists.
void init_logger(const std::string& name, const std::string& file);

// The program's logger; valid after init_logger.
spdlog::logger* get_logger();

// The folder of the log files.
std::string log_folder();

// Sets the day's cap (log_day_cap unless changed); returns the one before.
std::uint64_t set_log_day_cap(std::uint64_t bytes);

// The mark of a detail line; the pattern does not print it.
const spdlog::source_loc& detail_source();

// The program's logger for per-request detail: what a client sent, each
// reply, refusals, frame dumps. These lines are dropped once the day's log
// has reached its cap.
class detail_logger {
public:
    template <class... Args>
    void log(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) const
    {
        get_logger()->log(detail_source(), level, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void trace(spdlog::format_string_t<Args...> format, Args&&... args) const
    {
        log(spdlog::level::trace, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(spdlog::format_string_t<Args...> format, Args&&... args) const
    {
        log(spdlog::level::info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void error(spdlog::format_string_t<Args...> format, Args&&... args) const
    {
        log(spdlog::level::err, format, std::forward<Args>(args)...);
    }
};

inline detail_logger detail_log()
{
    return {};
}

// Trace dump of a byte range: `title` followed by upper-case hex pairs, no
// separators and no positions, 32 bytes a line, every line on a new line.
void trace_hex(const char* title, const std::uint8_t* data, std::size_t size);

// Texts that come from outside are logged through loggable: at most this
// many bytes of them reach a line.
inline constexpr std::size_t loggable_limit = 256;

// `text` as one line of the log: line breaks, tabs and other control
// characters written as escapes ("\n", "\r", "\t", "\x01"; C1 controls and
// bidirectional overrides and isolates as "\u0085", "\u202e"), and a text
// longer than `limit` bytes cut there (at the start of a UTF-8 character) and
// followed by "...(N bytes)" with its whole length. The log is never
// deleted, so one client must neither flood it nor forge lines in it.
std::string loggable(std::string_view text, std::size_t limit = loggable_limit);

// Logs "{step}:{message}" at error level for a failed step of a
// connection (per-request detail).
template <class ErrorCode>
void report_failure(const ErrorCode& ec, const char* what)
{
    detail_log().error("{}:{}", what, ec.message());
}

}  // namespace kelo
