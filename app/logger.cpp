#include "app/logger.h"

#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include <spdlog/fmt/bin_to_hex.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace kelo {
namespace {

// Written once by init_logger on the main thread before any other thread
// exists, only read afterwards.
std::shared_ptr<spdlog::logger> program_logger;
std::string program_log_folder;

constexpr char detail_mark[] = "detail";
const spdlog::source_loc detail_location{detail_mark, 1, nullptr};

std::atomic<std::uint64_t> day_cap{log_day_cap};

// The bytes a line takes in the file: the text and the pattern's fields
// ("[20240305 14:07:09.042][info][812]" and the line feed), near enough.
constexpr std::size_t line_overhead = 40;

// The C1 control (U+0080 to U+009F) or bidirectional override or isolate
// (U+202A to U+202E, U+2066 to U+2069) whose UTF-8 form starts at `at`, or 0:
// like C0 controls, they could make a log line read other than it is.
char32_t hidden_character(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
    if (byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return byte(1);
    if (byte(0) == 0xE2 && byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE) return 0x2000 + byte(2) - 0x80;
    if (byte(0) == 0xE2 && byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9) return 0x2040 + byte(2) - 0x80;
    return 0;
}

std::tm local_time(std::time_t when)
{
    std::tm tm{};
    ::localtime_r(&when, &tm);
    return tm;
}

int day_of(const std::tm& tm)
{
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// What stopped a day's file from opening, said plainly.
std::string open_failure(const std::string& file, const std::exception& e)
{
    return "cannot open the log file " + file + " (" + e.what() + ")";
}

// Names tried for a day's file after its own, "seal_log_2024-03-05_1.txt"
// and on, when folders have taken them.
constexpr int other_names = 9;

std::string other_name(const std::string& file, int n)
{
    const auto [stem, extension] = spdlog::details::file_helper::split_by_extension(file);
    return fmt::format("{}_{}{}", stem, n, extension);
}

// The day's file sink behind the day's cap: a file for each local day,
// appended to, never deleted. A day's name taken by a folder (a client could
// once create one) gives way to another name in the same folder; a file
// that cannot be opened at all, at start or at midnight, hands the lines to
// standard error for the rest of the run, the first of them saying why.
// Each line is flushed as it is written, under the one lock taken for it:
// a logger set to flush after each line would take the lock a second time
// for the flush, and threads logging at once would queue for it twice.
//
// Threads: any thread logs; base_sink's mutex guards every member.
class capped_sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit capped_sink(const std::string& base) : base_(base)
    {
        const std::tm today = local_time(std::time(nullptr));
        day_ = day_of(today);
        open_day(today);
    }

    // Said once the logger exists: why the lines do not go to the day's
    // own file.
    const std::string& trouble() const { return trouble_; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        const std::tm when = local_time(std::chrono::system_clock::to_time_t(msg.time));
        if (day_of(when) != day_) {
            day_ = day_of(when);
            written_ = 0;
            dropping_ = false;
            if (!on_standard_error_) {
                open_day(when);
                if (!trouble_.empty())
                    write(spdlog::details::log_msg(msg.time, {}, msg.logger_name, spdlog::level::err, trouble_));
            }
        }
        if (msg.source.filename == detail_mark && written_ >= day_cap.load()) {
            if (!dropping_) {
                dropping_ = true;
                write(spdlog::details::log_msg(msg.time, {}, msg.logger_name, spdlog::level::info,
                                               fmt::format("the log holds {} bytes today: per-request detail is "
                                                           "dropped until midnight",
                                                           written_)));
            }
            return;
        }
        write(msg);
    }

    void flush_() override { target_->flush(); }

    void set_pattern_(const std::string& pattern) override
    {
        set_formatter_(std::make_unique<spdlog::pattern_formatter>(pattern));
    }

    // Kept (base_sink's formatter_) for the next day's file.
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override
    {
        formatter_ = std::move(formatter);
        target_->set_formatter(formatter_->clone());
    }

private:
    void write(const spdlog::details::log_msg& msg)
    {
        written_ += msg.payload.size() + line_overhead;
        target_->log(msg);
        target_->flush();
    }

    // Opens the file of `day`, or the first of its other names that no
    // folder has taken; sets trouble_ to what went wrong, if anything.
    void open_day(const std::tm& day)
    {
        const std::string file = spdlog::sinks::daily_filename_calculator::calc_filename(base_, day);
        trouble_.clear();
        for (int n = 0; n <= other_names; ++n) {
            const std::string name = n == 0 ? file : other_name(file, n);
            std::error_code ec;
            if (std::filesystem::is_directory(name, ec)) continue;
            try {
                target_ = std::make_shared<spdlog::sinks::basic_file_sink_st>(name, false);
            } catch (const spdlog::spdlog_ex& e) {
                to_standard_error(open_failure(name, e));
                return;
            }
            if (formatter_) target_->set_formatter(formatter_->clone());
            const auto size = std::filesystem::file_size(name, ec);
            written_ = ec ? 0 : size;
            if (n > 0) trouble_ = file + " is taken by a folder; logging to " + name;
            return;
        }
        to_standard_error(file + " is taken by a folder, and so are its other names");
    }

    void to_standard_error(std::string why)
    {
        trouble_ = std::move(why) + "; logging to standard error";
        on_standard_error_ = true;
        target_ = std::make_shared<spdlog::sinks::stderr_sink_st>();
        if (formatter_) target_->set_formatter(formatter_->clone());
    }

    std::string base_;
    std::shared_ptr<spdlog::sinks::sink> target_;
    std::string trouble_;
    bool on_standard_error_ = false;
    int day_ = 0;
    std::uint64_t written_ = 0;
    bool dropping_ = false;
};

}  // namespace

void init_logger(const std::string& name, const std::string& file)
{
    // A new file at local midnight, today's file appended to, old files
    // never deleted. The daily file name rule gives "seal_log_YYYY-MM-DD.txt".
    auto sink = std::make_shared<capped_sink>(file);
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    program_logger = logger;
    program_log_folder = std::filesystem::path(file).parent_path().string();
    spdlog::register_logger(logger);
    logger->set_pattern("[%Y%m%d %H:%M:%S.%e][%l][%t]%v", spdlog::pattern_time_type::local);
    if (!sink->trouble().empty()) logger->error("{}", sink->trouble());
}

spdlog::logger* get_logger()
{
    return program_logger.get();
}

std::string log_folder()
{
    return program_log_folder;
}

std::uint64_t set_log_day_cap(std::uint64_t bytes)
{
    return day_cap.exchange(bytes);
}

const spdlog::source_loc& detail_source()
{
    return detail_location;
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
            if (c < 0x20 || c == 0x7F) {
                out += fmt::format("\\x{:02x}", c);
            } else if (const char32_t hidden = hidden_character(text.substr(0, keep), i)) {
                out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(hidden));
                i += hidden < 0x800 ? 1 : 2;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    if (keep < text.size()) out += fmt::format("...({} bytes)", text.size());
    return out;
}

void trace_hex(const char* title, const std::uint8_t* data, std::size_t size)
{
    detail_log().trace("{}{:Xsp}", title, spdlog::to_hex(data, data + size));
}

}  // namespace kelo
