#pragma once
// The service lock: one machine operation at a time among those that take
// it, held so that it cannot deadlock the program. The seal service owns
// one `service_guard` and hands it to the parts whose operations take it.
//
// An operation may hold the mutex while it waits for an operator box, and
// every box runs on the GUI thread. So the GUI thread must never wait for
// the mutex, and no thread may take it a second time (a window action run
// from inside a box that an operation holding it shows on the GUI thread).
// A hold that would do either is simply not had; the operation then answers
// "busy" and the window shows its busy warning.
//
// Threads: any. `service_mutex` guards nothing of its own: it orders the
// operations that take it (docs/architecture.md has the lock order).
#include <atomic>
#include <mutex>
#include <thread>

namespace kelo {

class operator_interface;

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

class service_guard {
public:
    explicit service_guard(operator_interface& hub) : hub(hub) {}
    service_guard(const service_guard&) = delete;
    service_guard& operator=(const service_guard&) = delete;

    // service_mutex for one operation: waited for on any thread but the
    // operator's; not had when this thread holds it already.
    service_lock hold();
    // service_mutex waited for on any thread, as a plain lock: only for
    // what runs on a server thread or as the service ends, never on the
    // operator's thread and never inside an operation that holds it.
    std::lock_guard<std::mutex> hold_plain() { return std::lock_guard<std::mutex>(service_mutex); }
    // Whether the calling thread is the operator's, which never waits.
    bool on_operator_thread() const;

private:
    operator_interface& hub;
    std::mutex service_mutex;
    std::atomic<std::thread::id> service_holder{};  // the thread in a service_lock, if any
};

}  // namespace kelo
