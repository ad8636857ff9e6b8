#pragma once
// The program's one logger, "seal": a synchronous daily file sink in the data
// directory's "logs" folder, flushed after every line. Any thread may log.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kelo {

// Creates the logger over a daily file sink for `file` (today's file is
// opened at once, the folder created when missing) and publishes it.
// Throws spdlog::spdlog_ex when the file cannot be opened. Called once,
// before any other thread exists.
void init_logger(const std::string& name, const std::string& file);

// The program's logger; valid after init_logger.
spdlog::logger* get_logger();

// Trace dump of a byte range: `title` followed by upper-case hex pairs, no
// separators and no positions, 32 bytes a line, every line on a new line.
void trace_hex(const char* title, const std::uint8_t* data, std::size_t size);

// Texts that come from outside are logged through loggable: at most this
// many bytes of them reach a line.
inline constexpr std::size_t loggable_limit = 4096;

// `text` as one line of the log: line breaks, tabs and other control
// characters written as escapes ("\n", "\r", "\t", "\x01"), and a text
// longer than `limit` bytes cut there (at the start of a UTF-8 character) and
// followed by "...(N bytes)" with its whole length. The log is never
// deleted, so one client must neither flood it nor forge lines in it.
std::string loggable(std::string_view text, std::size_t limit = loggable_limit);

// Logs "{step}:{message}" at error level for a failed step.
template <class ErrorCode>
void report_failure(const ErrorCode& ec, const char* what)
{
    get_logger()->error("{}:{}", what, ec.message());
}

}  // namespace kelo
