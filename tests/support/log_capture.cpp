#include "support/log_capture.h"

#include <algorithm>
#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/logger.h"

namespace kelo::test {

class log_capture::sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(copy_mutex_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(copy_mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        std::lock_guard<std::mutex> lock(copy_mutex_);
        lines_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    mutable std::mutex copy_mutex_;
    std::vector<std::string> lines_;
};

namespace {
std::string& base_storage()
{
    static std::string base;
    return base;
}
}  // namespace

const std::string& log_file_base()
{
    return base_storage();
}

log_capture::log_capture() : sink_(std::make_shared<sink>())
{
    get_logger()->sinks().push_back(sink_);
}

log_capture::~log_capture()
{
    auto& sinks = get_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> log_capture::lines() const
{
    return sink_->lines();
}

int log_capture::count(const std::string& needle) const
{
    int n = 0;
    for (const auto& line : sink_->lines())
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

void log_capture::clear()
{
    sink_->clear();
}

}  // namespace kelo::test

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kelo_test_" + std::to_string(::getpid()));
    kelo::test::base_storage() = (dir / "logs" / "seal_log.txt").string();
    kelo::init_logger("seal", kelo::test::base_storage());
    kelo::get_logger()->set_level(spdlog::level::trace);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
