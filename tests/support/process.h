#pragma once
// A child process for tests that run the real program: started with a given
// environment, its standard output and error going to files, stopped by
// signals, awaited with a time limit.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kelo::test {

class child_process {
public:
    // `env` entries "NAME=value" replace or add to the test's environment;
    // an entry "NAME" alone removes the variable.
    child_process(const std::string& program, const std::vector<std::string>& env,
                  const std::string& stdout_file, const std::string& stderr_file);
    ~child_process();  // kills a child that is still running
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const;
    // The exit status, or nothing when the child has not ended in time (or
    // ended by a signal: then -signal).
    std::optional<int> wait(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Polls `ready` every 20 ms until it holds or `limit` has passed.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit);

std::string read_file(const std::string& path);

// A loopback TCP port that nobody listens on right now.
std::uint16_t free_port();

}  // namespace kelo::test
