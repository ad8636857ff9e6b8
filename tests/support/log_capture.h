#pragma once
// Test helpers around the program's logger: a test main that creates it in a
// temporary data directory, and a capture that sees every line logged while
// it lives. The test main also gives each run a scratch folder that counts
// as the executable's (executable_dir()): there the program under test reads
// "vqx.ini" and "cfg.json" and writes its record files and "Image", so that
// runs side by side never share them. That folder is the process_scratch in
// which the test main settles the environment before any thread starts
// (support/test_environment.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/common.h>

namespace kelo::test {

// The base log file the test main gave init_logger.
const std::string& log_file_base();

// The folder the test program's binary lives in, where the build puts what
// the program ships beside itself (the WSDL).
const std::string& binary_dir();

// The bytes of the log folder's files together (today's file and, around
// midnight, the next one).
std::uintmax_t log_folder_bytes();

// While it lives, the day's cap counts as reached: per-request detail is
// dropped as it is after a busy day.
class day_cap_reached {
public:
    day_cap_reached();
    ~day_cap_reached();
    day_cap_reached(const day_cap_reached&) = delete;
    day_cap_reached& operator=(const day_cap_reached&) = delete;

private:
    std::uint64_t previous_;
};

// What the log folder grows by while `attack` runs with the day's cap
// reached, in bytes per 10 seconds of the attack.
std::uintmax_t log_growth_after_the_cap(const std::function<void()>& attack);

class log_capture {
public:
    log_capture();
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<std::string> lines() const;
    // Number of captured lines containing `needle`.
    int count(const std::string& needle) const;
    // The same, of the lines logged at `level`.
    int count(spdlog::level::level_enum level, const std::string& needle) const;
    void clear();

    class sink;  // the lines of one capture

private:
    std::shared_ptr<sink> sink_;
};

}  // namespace kelo::test
