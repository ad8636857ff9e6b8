#pragma once
// How long an HTTP connection of the local API waits for its peer. Starting
// a wait (for a request, for an answer to be taken) gives the peer the whole
// timeout; from then on every piece the peer moves through the connection
// moves the deadline on by that piece's time at the least rate, never more
// than the whole timeout ahead. A peer that keeps the least rate is never
// cut, however long its request or its answer takes; one that stays below
// it loses the connection.
//
// Threads: a plain value, touched only on its connection's strand.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kelo {

struct session_limits {
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(15);
    // In bytes a second: an 85 MiB picture reply within about 6 minutes.
    std::uint64_t least_rate = 256 * 1024;
};

class session_deadline {
public:
    using clock = std::chrono::steady_clock;

    explicit session_deadline(session_limits limits = {}) : limits_(limits) {}

    const session_limits& limits() const { return limits_; }
    clock::time_point at() const { return at_; }

    // A new wait: the whole timeout from now.
    void renew() { at_ = clock::now() + limits_.timeout; }

    // A piece of `bytes` moved: its time at the least rate.
    void credit(std::size_t bytes)
    {
        const auto time = std::chrono::duration_cast<clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(limits_.least_rate)));
        at_ = (std::min)(at_ + time, clock::now() + limits_.timeout);
    }

private:
    session_limits limits_;
    clock::time_point at_ = (clock::time_point::max)();
};

}  // namespace kelo
