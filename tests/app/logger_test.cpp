/*
 * Exercises the shared logger through the day's file it writes beside the test log base: line
 * layout and levels, whole lines under two writers, escaping and cutting of outside text, the
 * per-day size cap and the hex dump layout. The file tests read all of today's file after writing,
 * so they also see lines from earlier tests of the run and pick out their own by markers such as
 * "interleave", "forged-line" and "cap-check".
 */
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/logger.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;

// Rebuilds the name the daily file is expected to have, seal_log_YYYY-MM-DD.txt from local time;
// tm_year counts from 1900 and tm_mon from 0, hence the corrections.
std::string todays_file()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    fs::path base(kelo::test::log_file_base());
    return (base.parent_path() / fmt::format("seal_log_{:04d}-{:02d}-{:02d}.txt", tm.tm_year + 1900,
                                             tm.tm_mon + 1, tm.tm_mday))
        .string();
}

// A file that cannot be opened gives no lines, since the first getline already fails.
std::vector<std::string> file_lines(const std::string& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Logger, DailyFileAndPattern)
{
    kelo::get_logger()->info("logger test line {}", 42);
    kelo::get_logger()->error("logger test failure");
    kelo::get_logger()->trace("logger test trace");

    // Flushed after every message: readable right away.
    auto lines = file_lines(todays_file());
    ASSERT_GE(lines.size(), 3u);
    // Every line in the file must match, not only the three just written: an eight-digit date, a
    // time with milliseconds, the level, the thread id, then the text with no separator.
    const std::regex pattern(R"(^\[\d{8} \d{2}:\d{2}:\d{2}\.\d{3}\]\[(trace|debug|info|error)\]\[\d+\](.*)$)");
    std::map<std::string, std::string> levels;
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
        // Keyed by message text, so a later line with the same text replaces the level recorded
        // for it.
        levels[m[2]] = m[1];
    }
    EXPECT_EQ(levels["logger test line 42"], "info");
    EXPECT_EQ(levels["logger test failure"], "error");
    EXPECT_EQ(levels["logger test trace"], "trace");
}

TEST(Logger, TwoThreadsWriteWholeLines)
{
    constexpr int per_thread = 500;
    auto writer = [](int id) {
        for (int i = 0; i < per_thread; ++i) kelo::get_logger()->info("interleave {} {:04d} {}", id, i, std::string(100, 'x'));
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();

    // A line must end in exactly 100 x's, so a line broken into by the other thread's output fails
    // the match.
    const std::regex pattern(R"(^\[[^\]]+\]\[info\]\[(\d+)\]interleave (\d) \d{4} x{100}$)");
    std::map<std::string, std::string> thread_of;  // writer id -> thread id
    int whole = 0;
    for (const auto& line : file_lines(todays_file())) {
        if (line.find("interleave") == std::string::npos) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
        // The first line of each writer records its thread id; every later line from that writer
        // must carry the same one.
        auto [it, fresh] = thread_of.emplace(m[2], m[1]);
        EXPECT_EQ(it->second, m[1].str());
        ++whole;
    }
    // 500 lines from each writer, none lost or split.
    EXPECT_EQ(whole, 2 * per_thread);
    ASSERT_EQ(thread_of.size(), 2u);
    EXPECT_NE(thread_of["1"], thread_of["2"]);
}

TEST(Logger, OutsideTextsAreEscapedAndCut)
{
    struct loggable_case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const loggable_case cases[] = {
        {"plain text unchanged", "SealGetState 盖", 4096, "SealGetState 盖"},
        {"line breaks and tab", "a\r\nb\tc", 4096, "a\\r\\nb\\tc"},
        {"other control characters", std::string("x\x01y\x7f", 4) + std::string(1, '\0'), 4096,
         "x\\x01y\\x7f\\x00"},
        {"C1 controls", "a\xc2\x85" "b\xc2\x9f" "c\xc2\xa0", 4096, "a\\u0085b\\u009fc\xc2\xa0"},
        {"bidirectional overrides and isolates", "x\xe2\x80\xae" "y\xe2\x81\xa6" "z\xe2\x80\xa9", 4096,
         "x\\u202ey\\u2066z\xe2\x80\xa9"},
        {"cut with its length", std::string(10, '7'), 4, "7777...(10 bytes)"},
        {"exactly at the limit", "1234", 4, "1234"},
        {"cut before a UTF-8 character", "ab\xe7\x9b\x96", 4, "ab...(5 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kelo::loggable(c.text, c.limit), c.expected);
    }
}

TEST(Logger, AForgedOrHugeValueStaysOneBoundedLine)
{
    // A newline followed by a complete line header: escaping keeps it inside the real line, so
    // exactly one file line contains "forged-line".
    const std::string forged = "J1\n[20240305 14:07:09.042][info][812]forged-line";
    const std::string huge(1000000, '9');
    kelo::get_logger()->info("value-check {} {}", kelo::loggable(forged), kelo::loggable(huge));
    int lines = 0;
    for (const auto& line : file_lines(todays_file())) {
        if (line.find("forged-line") == std::string::npos) continue;
        ++lines;
        EXPECT_NE(line.find("value-check J1\\n[20240305"), std::string::npos) << line;
        EXPECT_NE(line.find("...(1000000 bytes)"), std::string::npos);
        // The million bytes are cut to the limit plus "...(1000000 bytes)", which keeps the whole
        // line under twice the limit.
        EXPECT_LT(line.size(), 2 * kelo::loggable_limit);
    }
    EXPECT_EQ(lines, 1);
}

// Once a day's file holds its cap, the per-request detail is dropped with
// one line saying so; every other line is still written.
TEST(Logger, DayCapDropsDetailWithOneLineAndKeepsTheRest)
{
    const std::string file = todays_file();
    const auto before = fs::file_size(file);
    // 64 KiB above the current size: 2000 detail lines of over 100 bytes each, above 200 KB, must
    // run into it. set_log_day_cap returns the cap it replaces, which is put back once writing
    // ends.
    const std::uint64_t cap = before + 64 * 1024;
    const std::uint64_t previous = kelo::set_log_day_cap(cap);
    const std::string detail(100, 'd');
    for (int i = 0; i < 2000; ++i) kelo::detail_log().info("cap-check detail {} {}", i, detail);
    // Written after the cap is reached; the test expects this hex dump to be dropped along with
    // the detail.
    kelo::trace_hex("cap-check frame:", reinterpret_cast<const std::uint8_t*>(detail.data()), 8);
    // An error line, not detail, so it must still reach the file.
    kelo::get_logger()->error("cap-check kept after the cap");
    kelo::set_log_day_cap(previous);

    const auto grown = fs::file_size(file) - before;
    // Growth lands between 32 KiB and the cap plus 8 KiB of slack: detail was written up to about
    // the cap and then stopped.
    EXPECT_LT(grown, 64u * 1024 + 8 * 1024) << grown;
    EXPECT_GT(grown, 32u * 1024) << grown;
    int notices = 0;
    int kept = 0;
    int frames = 0;
    for (const auto& line : file_lines(file)) {
        if (line.find("per-request detail is dropped until midnight") != std::string::npos) ++notices;
        if (line.find("cap-check kept after the cap") != std::string::npos) ++kept;
        if (line.find("cap-check frame:") != std::string::npos) ++frames;
    }
    // One notice however many lines were dropped, the error line kept, no frame dump.
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(frames, 0);
}

TEST(Logger, FrameDumpLayout)
{
    kelo::test::log_capture log;
    std::vector<std::uint8_t> bytes(40);
    // Bytes 0xA0 to 0xC7.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    kelo::trace_hex("builder------------:", bytes.data(), bytes.size());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // One captured entry, not one per row: the header, a newline, the first 32 bytes as uppercase
    // hex without spaces, a newline and the last 8, with no newline at the end.
    std::string expected = "builder------------:\n";
    for (std::size_t i = 0; i < 32; ++i) expected += fmt::format("{:02X}", bytes[i]);
    expected += "\n";
    for (std::size_t i = 32; i < 40; ++i) expected += fmt::format("{:02X}", bytes[i]);
    EXPECT_EQ(lines[0], expected);
}

}  // namespace
