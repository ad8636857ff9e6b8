#pragma once
// The frame thread of a live-picture dialog: started and stopped by the
// dialog on the GUI thread; the body polls `running()` and ends soon after
// it turns false. `stop` joins, so the GUI thread waits for the current pass
// of the body.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace kelo::gui {

class frame_thread {
public:
    frame_thread() = default;
    ~frame_thread();
    frame_thread(const frame_thread&) = delete;
    frame_thread& operator=(const frame_thread&) = delete;

    // Stops a thread that still exists, then runs `body` on a new one.
    void start(std::function<void()> body);
    // Clears the run flag, joins and drops the thread; nothing when none.
    void stop();
    bool exists() const { return thread_ != nullptr; }

    // For the body: whether it may go on.
    bool running() const { return running_.load() != 0; }
    // For the body: waits `period` unless a stop comes first; returns
    // running().
    bool pause(std::chrono::milliseconds period) const;

private:
    std::shared_ptr<std::thread> thread_;
    std::atomic<int> running_{0};
};

}  // namespace kelo::gui
