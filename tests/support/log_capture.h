#pragma once
// Test helpers around the program's logger: a test main that creates it in a
// temporary data directory, and a capture that sees every line logged while
// it lives.
#include <memory>
#include <mutex>
#include <string>
#include <vector>


namespace kelo::test {

// The base log file the test main gave init_logger.
const std::string& log_file_base();

class log_capture {
public:
    log_capture();
    ~log_capture();
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<std::string> lines() const;
    // Number of captured lines containing `needle`.
    int count(const std::string& needle) const;
    void clear();

    class sink;  // the lines of one capture

private:
    std::shared_ptr<sink> sink_;
};

}  // namespace kelo::test
