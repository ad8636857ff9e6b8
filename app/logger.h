#pragma once
// The program's one logger, "seal": a synchronous daily file sink in the data
// directory's "logs" folder, flushed after every line. Any thread may log.
#include <cstddef>
#include <cstdint>
#include <string>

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

// Logs "{step}:{message}" at error level for a failed step.
template <class ErrorCode>
void report_failure(const ErrorCode& ec, const char* what)
{
    get_logger()->error("{}:{}", what, ec.message());
}

}  // namespace kelo
