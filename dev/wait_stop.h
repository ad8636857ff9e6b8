#pragma once
// The program's stop as the machine links see it. Once stopped, no wait of
// a link that holds it lasts longer than after_stop_ms, a wait under way at
// that moment included: a thread waiting on a silent machine (a window
// action, a job, the sealing process, a request) then ends with the program
// instead of after its time-outs. A healthy machine still answers within
// that moment, so what is sent after the stop (the release) still goes.
//
// Threads: stop and stopped on any thread; a link's wait reads it between
// slices of at most slice_ms.
#include <algorithm>
#include <atomic>
#include <chrono>

namespace kelo::dev {

class wait_stop {
public:
    static constexpr int slice_ms = 100;
    static constexpr int after_stop_ms = 300;

    void stop() { stopped_.store(true); }
    bool stopped() const { return stopped_.load(); }

private:
    std::atomic<bool> stopped_{false};
};

// Waits as `wait(ms)` does, `timeout_ms` in all (below 0: without end), in
// slices when `stop` is given, so that a stop ends it after_stop_ms later
// at most. `wait(ms)` returns whether the wait is over (something came, or
// it failed); the result is its last one, false when the time ran out.
template <class Wait>
bool sliced_wait(const wait_stop* stop, int timeout_ms, Wait wait)
{
    if (stop == nullptr || timeout_ms == 0) return wait(timeout_ms);
    using clock = std::chrono::steady_clock;
    const auto now = clock::now();
    auto end = timeout_ms < 0 ? clock::time_point::max() : now + std::chrono::milliseconds(timeout_ms);
    bool stop_seen = false;
    for (;;) {
        if (!stop_seen && stop->stopped()) {
            stop_seen = true;
            end = std::min(end, clock::now() + std::chrono::milliseconds(wait_stop::after_stop_ms));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0) return false;
        if (wait(static_cast<int>(std::min<long long>(left, wait_stop::slice_ms)))) return true;
    }
}

}  // namespace kelo::dev
