#pragma once
// One operation's hold of the seal service's mutex, taken so that it cannot
// deadlock the program.
//
// An operation may hold the mutex while it waits for an operator box, and
// every box runs on the GUI thread. So the GUI thread must never wait for
// the mutex, and no thread may take it a second time (a window action run
// from inside a box that an operation holding it shows on the GUI thread).
// A hold that would do either is simply not had; the operation then answers
// "busy" and the window shows its busy warning.
#include <atomic>
#include <mutex>
#include <thread>

namespace kelo {

class service_lock {
public:
    // Takes `mutex`, waiting for it only when `may_wait`, and never when
    // `holder` names the calling thread. `holder` is written only by the
    // thread that holds the mutex, so a thread finds its own id there
    // exactly when it holds it.
    service_lock(std::mutex& mutex, std::atomic<std::thread::id>& holder, bool may_wait);
    ~service_lock();
    service_lock(const service_lock&) = delete;
    service_lock& operator=(const service_lock&) = delete;

    bool owns_lock() const { return owns_; }

private:
    std::mutex& mutex_;
    std::atomic<std::thread::id>& holder_;
    bool owns_ = false;
};

}  // namespace kelo
