#include "support/log_capture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/logger.h"
#include "app/paths.h"
#include "support/test_environment.h"

#include <spdlog/sinks/base_sink.h>

namespace kelo::test {

// Every capture's lines, kept under one lock.
class log_capture::sink {
public:
    void add(spdlog::level::level_enum level, const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        levels_.push_back(level);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Lines containing `needle`, at `level` unless it is null.
    int count(const std::string& needle, const spdlog::level::level_enum* level) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if ((level == nullptr || levels_[i] == *level) && lines_[i].find(needle) != std::string::npos) ++n;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
        levels_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<spdlog::level::level_enum> levels_;  // of each line
};

namespace {

std::string& base_storage()
{
    static std::string base;
    return base;
}

std::string& binary_dir_storage()
{
    static std::string dir;
    return dir;
}

// The one sink the test main puts on the logger before any thread logs. The
// logger's own sink list is not safe to change while other threads write,
// so captures come and go here, under this sink's lock, instead.
class capture_hub : public spdlog::sinks::base_sink<std::mutex> {
public:
    void attach(const std::shared_ptr<log_capture::sink>& s)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        captures_.push_back(s);
    }
    void detach(const std::shared_ptr<log_capture::sink>& s)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        captures_.erase(std::remove(captures_.begin(), captures_.end(), s), captures_.end());
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        const std::string line(msg.payload.data(), msg.payload.size());
        for (const auto& c : captures_) c->add(msg.level, line);
    }
    void flush_() override {}

private:
    std::vector<std::shared_ptr<log_capture::sink>> captures_;
};

std::shared_ptr<capture_hub>& hub()
{
    static auto instance = std::make_shared<capture_hub>();
    return instance;
}

}  // namespace

const std::string& log_file_base()
{
    return base_storage();
}

const std::string& binary_dir()
{
    return binary_dir_storage();
}

std::uintmax_t log_folder_bytes()
{
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(log_file_base()).parent_path(), ec))
        total += e.file_size(ec);
    return total;
}

day_cap_reached::day_cap_reached() : previous_(set_log_day_cap(0)) {}

day_cap_reached::~day_cap_reached()
{
    set_log_day_cap(previous_);
}

std::uintmax_t log_growth_after_the_cap(const std::function<void()>& attack)
{
    day_cap_reached capped;
    const std::uintmax_t before = log_folder_bytes();
    const auto start = std::chrono::steady_clock::now();
    attack();
    const auto took = std::chrono::steady_clock::now() - start;
    const std::uintmax_t grown = log_folder_bytes() - before;
    const auto ms = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    return grown * 10000 / static_cast<std::uintmax_t>(ms);
}

log_capture::log_capture() : sink_(std::make_shared<sink>())
{
    hub()->attach(sink_);
}

log_capture::~log_capture()
{
    hub()->detach(sink_);
}

std::vector<std::string> log_capture::lines() const
{
    return sink_->lines();
}

int log_capture::count(const std::string& needle) const
{
    return sink_->count(needle, nullptr);
}

int log_capture::count(spdlog::level::level_enum level, const std::string& needle) const
{
    return sink_->count(needle, &level);
}

void log_capture::clear()
{
    sink_->clear();
}

}  // namespace kelo::test

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    // Before anything that may start a thread.
    const kelo::test::process_scratch scratch("kelo_test");
    const fs::path& dir = scratch.path();
    ::testing::InitGoogleTest(&argc, argv);
    kelo::test::guard_test_environment();
    // What the program keeps beside its executable goes to a folder of this
    // run's own, so that two runs in one build folder never share it.
    kelo::test::binary_dir_storage() = kelo::executable_dir();
    fs::create_directories(dir / "bin");
    kelo::set_executable_dir((dir / "bin").string());
    kelo::test::base_storage() = (dir / "logs" / "seal_log.txt").string();
    kelo::init_logger("seal", kelo::test::base_storage());
    kelo::get_logger()->set_level(spdlog::level::trace);
    kelo::get_logger()->sinks().push_back(kelo::test::hub());
    int rc = RUN_ALL_TESTS();
    if (kelo::test::test_environment_changed()) rc = 1;
    return rc;
}
