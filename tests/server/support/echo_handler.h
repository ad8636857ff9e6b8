#pragma once
// A request handler for the server tests: answers "target|body", and holds
// a request whose body starts with "hold" until release() (or a generous
// time limit), so that tests can keep dispatches running. A request to
// "/pictures" runs in the picture lane; the threads each lane ran on are
// noted.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "server/dispatch_lane.h"
#include "server/reply_budget.h"

namespace kelo::test {

class echo_handler {
public:
    // Nothing here waits for a seal service.
    struct request {
        std::string target;
        std::string body;
        kelo::dispatch_lane lane = kelo::dispatch_lane::no_service_lock;
        bool waits_for_process = false;
    };
    request parse(std::string target, std::string body) const
    {
        const auto lane = target == "/pictures" ? kelo::dispatch_lane::pictures : kelo::dispatch_lane::no_service_lock;
        return {std::move(target), std::move(body), lane};
    }
    // Nothing waits for a process either.
    bool process_wait_over(std::chrono::steady_clock::time_point) const { return true; }

    std::string dispatch_request(request& req, kelo::reply_space&)
    {
        const std::string& target = req.target;
        const std::string& body = req.body;
        ++calls;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ran_on_[req.lane].insert(std::this_thread::get_id());
        }
        if (body.compare(0, 4, "hold") == 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++held_;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
            --held_;
        }
        return target + "|" + body;
    }


    // Waits until `count` requests are being held.
    bool wait_held(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_ >= count; });
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    // The threads that ran dispatches of `lane`.
    std::set<std::thread::id> threads_of(kelo::dispatch_lane lane)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ran_on_[lane];
    }

    std::atomic<int> calls{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
    std::map<kelo::dispatch_lane, std::set<std::thread::id>> ran_on_;
};

}  // namespace kelo::test
