#pragma once
// Sleeps up to `delay` in short steps, returning early once `stop` is set.
#include <atomic>
#include <chrono>
#include <thread>

namespace kelo::sim {

// How long a link waits in one poll before it looks at its stop flag again.
inline constexpr int poll_ms = 20;

inline void sleep_unless_stopped(std::chrono::milliseconds delay, const std::atomic<bool>& stop)
{
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace kelo::sim
